#include <string>

#include "url/text.h"
#include "url/url.h"

namespace zorvan::url {
namespace {

using Error = std::unexpected<std::string>;

Error error(std::string_view what) { return Error("site pattern: " + std::string(what)); }

// Refuses pattern syntax this matcher does not implement. A component is
// either a lone "*" or literal text; the pathname may also end in "/*".
std::optional<std::string> refuse_syntax(std::string_view component, std::string_view name, bool is_pathname) {
  if (component == "*") return std::nullopt;
  std::string_view body = component;
  // Drops just the '*', so a star elsewhere in the path is still found by the loop.
  if (is_pathname && body.ends_with("/*")) body.remove_suffix(1);
  for (const char c : body) {
    switch (c) {
      case '(':
      case ')':
      case '{':
      case '}':
      case '+':
      case '\\':
      case '?':
        return std::string("unsupported pattern syntax '") + c + "' in " + std::string(name);
      case ':':
        // A bracketed IPv6 hostname holds colons, so they are let through for that component.
        if (name != "hostname") return "named groups (':name') are not supported, found ':' in " + std::string(name);
        break;
      case '*':
        return "'*' may only be a whole component" + std::string(is_pathname ? " or a trailing \"/*\"" : "") +
               ", found in " + std::string(name) + " \"" + std::string(component) + "\"";
      default:
        break;
    }
  }
  return std::nullopt;
}

}  // namespace

// The any flag wins over prefix, and prefix over equality. Bytes are compared exactly, which
// relies on create having normalized text.
bool SitePattern::Component::matches(std::string_view value) const {
  if (any) return true;
  if (prefix) return value.starts_with(text);
  return value == text;
}

std::expected<SitePattern, std::string> SitePattern::create(std::string_view constructor_text) {
  const auto sep = constructor_text.find("://");
  if (sep == std::string_view::npos)
    return error("expected \"scheme://host/path\", got \"" + std::string(constructor_text) + "\"");
  const std::string_view protocol = constructor_text.substr(0, sep);
  std::string_view rest = constructor_text.substr(sep + 3);

  // Split off hash, then search, then pathname. A '?' right after '*' would be
  // a modifier in URL Pattern syntax, which is refused.
  std::string_view hash_text;
  std::string_view search_text;
  // The hash is cut first, since a '?' behind '#' belongs to the hash and not to the search.
  if (const auto h = rest.find('#'); h != std::string_view::npos) {
    hash_text = rest.substr(h + 1);
    rest = rest.substr(0, h);
  }
  if (const auto q = rest.find('?'); q != std::string_view::npos) {
    if (q > 0 && rest[q - 1] == '*') return error("modifier \"*?\" is not supported");
    search_text = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  // Without a slash, npos makes substr take all of rest as the authority.
  const auto slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  const std::string_view pathname_text = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);

  if (authority.find('@') != std::string_view::npos) return error("username and password are not supported");
  std::string_view hostname_text = authority;
  std::string_view port_text;
  bool has_port = false;
  std::size_t host_end = 0;
  // Colons inside the brackets belong to the address, so the port is looked for after ']'.
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return error("unterminated IPv6 address");
    host_end = close + 1;
  } else {
    host_end = authority.find(':');
    if (host_end == std::string_view::npos) host_end = authority.size();
  }
  hostname_text = authority.substr(0, host_end);
  if (host_end < authority.size()) {
    if (authority[host_end] != ':') return error("unexpected text after the hostname");
    port_text = authority.substr(host_end + 1);
    has_port = true;
  }

  // Protocol: "*" or a scheme.
  SitePattern pattern;
  if (protocol != "*") {
    if (protocol.empty() || !text::is_ascii_alpha(protocol[0]))
      return error("invalid protocol \"" + std::string(protocol) + "\"");
    std::string lowered;
    for (const char c : protocol) {
      if (!text::is_ascii_alnum(c) && c != '+' && c != '-' && c != '.') {
        return error("invalid protocol \"" + std::string(protocol) + "\"");
      }
      // Schemes from the parser are lowercase, so the literal has to be too.
      lowered.push_back(text::ascii_lower(c));
    }
    pattern.protocol_ = {false, false, std::move(lowered)};
  }

  if (hostname_text.empty()) return error("missing hostname");
  if (auto e = refuse_syntax(hostname_text, "hostname", false)) return error(*e);
  if (hostname_text.front() != '[' && hostname_text.find(':') != std::string_view::npos)
    return error("invalid hostname");
  if (has_port) {
    // A ':' with nothing behind it is an error, unlike a pattern that has no ':' at all.
    if (port_text.empty()) return error("empty port");
    if (port_text != "*") {
      for (const char c : port_text) {
        if (!text::is_ascii_digit(c)) {
          if (c == '*' || c == '(' || c == '{' || c == '+' || c == '?' || c == ':') {
            return error("unsupported pattern syntax in port \"" + std::string(port_text) + "\"");
          }
          return error("named groups (':name') are not supported, found \":" + std::string(port_text) + "\"");
        }
      }
    }
  }
  if (auto e = refuse_syntax(pathname_text, "pathname", true)) return error(*e);
  if (auto e = refuse_syntax(search_text, "search", false)) return error(*e);
  if (auto e = refuse_syntax(hash_text, "hash", false)) return error(*e);

  // Fixed components are brought to the form the URL parser gives them, by
  // parsing a URL built from them.
  const std::string scheme = pattern.protocol_.any ? std::string("https") : pattern.protocol_.text;
  // A "*" cannot be parsed as a literal, so the probe uses "https" and "h" for it; those values
  // are not copied into the pattern.
  const std::string host_for_parse = hostname_text == "*" ? std::string("h") : std::string(hostname_text);
  std::string probe = scheme + "://" + host_for_parse;
  if (has_port && port_text != "*") probe += ":" + std::string(port_text);
  const bool path_prefix = pathname_text.ends_with("/*");
  // Keeps the '/' before the star, so the prefix ends at a segment boundary.
  const std::string_view path_literal = path_prefix ? pathname_text.substr(0, pathname_text.size() - 1) : pathname_text;
  // A missing path and a bare "/" are treated like "*": pathname_ is not assigned.
  const bool path_any = pathname_text == "*" || pathname_text.empty() || pathname_text == "/";
  if (!path_any) probe += std::string(path_literal);
  if (!search_text.empty() && search_text != "*") probe += "?" + std::string(search_text);
  if (!hash_text.empty() && hash_text != "*") probe += "#" + std::string(hash_text);
  const auto parsed = parse(probe);
  if (!parsed) return error("\"" + std::string(constructor_text) + "\" is not a valid URL pattern");
  if (!parsed->has_host()) return error("missing hostname");

  if (hostname_text != "*") pattern.hostname_ = {false, false, parsed->hostname()};
  if (!has_port) {
    // No port in the pattern means the empty string, which is what port() gives for a URL without
    // a stored port.
    pattern.port_ = {false, false, ""};
  } else if (port_text != "*") {
    // The parser drops a default port, so ":443" under https becomes the empty string and matches
    // URLs with or without it.
    pattern.port_ = {false, false, parsed->port()};
  }
  if (!path_any) pattern.pathname_ = {false, path_prefix, parsed->pathname()};
  if (!search_text.empty() && search_text != "*") pattern.search_ = {false, false, parsed->query().value_or("")};
  if (!hash_text.empty() && hash_text != "*") pattern.hash_ = {false, false, parsed->fragment().value_or("")};
  return pattern;
}

// A missing query or fragment is compared as empty text.
bool SitePattern::matches(const Url& url) const {
  return protocol_.matches(url.scheme()) && hostname_.matches(url.hostname()) && port_.matches(url.port()) &&
         pathname_.matches(url.pathname()) && search_.matches(url.query().value_or("")) &&
         hash_.matches(url.fragment().value_or(""));
}

// Text that fails to parse matches no pattern.
bool SitePattern::matches(std::string_view url_text) const {
  const auto url = parse(url_text);
  return url && matches(*url);
}

}  // namespace zorvan::url
