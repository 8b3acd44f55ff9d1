// URL parsing, origins, form encoding and site patterns for the shell.
//
// Parsing follows the WHATWG URL Standard's basic URL parser (no state
// override). Every failure is reported as a value; nothing here throws or logs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <version>

#if __has_include(<expected>)
#include <expected>
#endif

namespace zorvan::url {

class Url;

// Parses input (UTF-8; each invalid sequence counts as U+FFFD) against an
// optional base. Returns nullopt when the input is not a valid URL.
std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

class Url {
 public:
  // Component getters, as the URL Standard's URL API gives them.
  std::string href() const;
  std::string protocol() const;  // "https:"
  std::string scheme() const;    // "https", ASCII-lowercased
  std::string username() const;
  std::string password() const;
  std::string host() const;  // hostname plus ":port" when a port is set
  std::string hostname() const;
  std::string port() const;                          // "" when default or absent
  std::optional<std::uint16_t> port_number() const;  // nullopt when default or absent
  std::string pathname() const;
  std::string search() const;                   // "" or "?..."
  std::string hash() const;                     // "" or "#..."
  std::optional<std::string> query() const;     // without "?", nullopt when null
  std::optional<std::string> fragment() const;  // without "#", nullopt when null
  std::string origin() const;                   // "scheme://host[:port]" or "null"
  bool has_opaque_path() const { return opaque_path_; }
  bool has_host() const { return has_host_; }
  bool is_special() const;

 private:
  friend class Parser;
  friend std::optional<Url> parse(std::string_view, const Url*);
  friend bool same_origin(const Url&, const Url&);

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::string host_;  // serialized host (IPv6 in brackets); meaningful when has_host_
  std::string path_;  // opaque path text, or each segment prefixed with '/'
  std::string query_;
  std::string fragment_;
  std::int32_t port_ = -1;  // -1 when null
  bool has_host_ = false;
  bool opaque_path_ = false;
  bool has_query_ = false;
  bool has_fragment_ = false;
};

// True when both URLs have tuple origins (http, https, ws, wss, ftp, and blob
// URLs wrapping http or https) that are equal. Opaque origins never match.
bool same_origin(const Url& a, const Url& b);

// application/x-www-form-urlencoded
using FormPairs = std::vector<std::pair<std::string, std::string>>;

// Splits on '&' (skipping empty pieces), splits each at the first '=', turns
// '+' into a space, percent-decodes, and decodes UTF-8 with U+FFFD for every
// invalid sequence.
FormPairs form_parse(std::string_view bytes);

// Names and values are UTF-8 (invalid sequences count as U+FFFD). ASCII
// alphanumerics and "*-._" stay, space becomes '+', every other byte becomes
// %XX with uppercase hex; pairs are joined with '&'.
std::string form_serialize(const FormPairs& pairs);

#if defined(__cpp_lib_expected)
// The access policy's site pattern, e.g. "https://exchange.zorvan.example/*".
//
// The text is read as protocol "://" hostname [":" port] pathname ["?" search]
// ["#" hash]. Each component is fixed text or a lone "*". A search or hash the
// text leaves empty, and a pathname that is empty or "/", match anything. A
// pathname ending in "/*" matches its prefix followed by anything. Any other
// pattern syntax is refused by create() with an error text.
//
// Only declared where std::expected exists (the fuzz build's clang lacks it).
class SitePattern {
 public:
  static std::expected<SitePattern, std::string> create(std::string_view constructor_text);
  bool matches(const Url& url) const;
  bool matches(std::string_view url_text) const;  // false when url_text does not parse

 private:
  SitePattern() = default;
  struct Component {
    bool any = true;      // matches every value
    bool prefix = false;  // value must start with text
    std::string text;
    bool matches(std::string_view value) const;
  };
  Component protocol_;
  Component hostname_;
  Component port_;
  Component pathname_;
  Component search_;
  Component hash_;
};
#endif

}  // namespace zorvan::url
