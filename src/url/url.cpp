/*
 * Parses URL text into a Url, writes it back out and derives origins. Input is cleaned first; then
 * Parser walks it byte by byte as a state machine in the manner of the WHATWG URL Standard,
 * filling the fields of one Url, with a base URL supplying what a relative reference leaves out.
 * Escaping, host parsing and path shortening happen during the walk, so the getters read stored
 * parts without further normalization. Query, fragment and host each have a flag, because present
 * but empty differs from absent. Origins are computed on demand, not stored.
 */
#include "url/url.h"

#include <array>
#include <cstdint>

#include "url/host.h"
#include "url/text.h"

namespace zorvan::url {
namespace {

// Percent-encode sets as bit masks over bytes; bytes >= 0x80 are in every set.
enum EncodeSet : std::uint8_t {
  // One bit per set, so a table entry can name all the sets a byte belongs to.
  kC0Control = 1 << 0,
  kFragment = 1 << 1,
  kQuery = 1 << 2,
  kSpecialQuery = 1 << 3,
  kPath = 1 << 4,
  kUserinfo = 1 << 5,
};

// Builds larger sets from smaller ones: special_query, path and userinfo all include query. A '%'
// is in none of them, so escapes already in the input are kept and not encoded twice.
constexpr std::array<std::uint8_t, 256> make_encode_table() {
  std::array<std::uint8_t, 256> t{};
  for (int b = 0; b < 256; ++b) {
    const bool c0 = b <= 0x1F || b > 0x7E;
    const bool fragment = c0 || b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
    const bool query = c0 || b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
    const bool special_query = query || b == '\'';
    const bool path = query || b == '?' || b == '^' || b == '`' || b == '{' || b == '}';
    const bool userinfo =
        path || b == '/' || b == ':' || b == ';' || b == '=' || b == '@' || (b >= '[' && b <= '^') || b == '|';
    std::uint8_t v = 0;
    if (c0) v |= kC0Control;
    if (fragment) v |= kFragment;
    if (query) v |= kQuery;
    if (special_query) v |= kSpecialQuery;
    if (path) v |= kPath;
    if (userinfo) v |= kUserinfo;
    t[static_cast<std::size_t>(b)] = v;
  }
  return t;
}
constexpr auto kEncodeTable = make_encode_table();

inline void append_encoded(std::string& out, char c, EncodeSet set) {
  const auto b = static_cast<unsigned char>(c);
  if (kEncodeTable[b] & set) {
    text::append_percent_encoded(out, b);
  } else {
    out.push_back(c);
  }
}

inline void append_encoded(std::string& out, std::string_view s, EncodeSet set) {
  for (const char c : s) append_encoded(out, c, set);
}

// Default port of a special scheme, 0 for file, -1 when the scheme is not special.
int special_scheme_port(std::string_view scheme) {
  switch (scheme.size()) {
    case 2:
      return scheme == "ws" ? 80 : -1;
    case 3:
      return scheme == "ftp" ? 21 : scheme == "wss" ? 443 : -1;
    case 4:
      // The result doubles as the test for special schemes: callers compare with >= 0, which is
      // why file gets 0 and not -1.
      return scheme == "http" ? 80 : scheme == "file" ? 0 : -1;
    case 5:
      return scheme == "https" ? 443 : -1;
    default:
      return -1;
  }
}

constexpr bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }
constexpr bool is_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

bool is_windows_drive_letter(std::string_view s) {
  // The '|' spelling is accepted in input; the path state rewrites it to ':'.
  return s.size() == 2 && text::is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && text::is_ascii_alpha(s[0]) && s[1] == ':';
}
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  // "C:/x" counts, "C:x" does not, because the letter has to be a whole segment.
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool is_single_dot(std::string_view s) {
  if (s.size() == 1) return s[0] == '.';
  // An escaped dot counts as a dot, so "%2e" is resolved like a plain one.
  return s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] == 'e' || s[2] == 'E');
}

bool is_double_dot(std::string_view s) {
  const auto is_pct_dot = [](std::string_view t) {
    return t.size() == 3 && t[0] == '%' && t[1] == '2' && (t[2] == 'e' || t[2] == 'E');
  };
  // Length picks the spelling: 2 for "..", 4 for one escaped dot, 6 for two.
  switch (s.size()) {
    case 2:
      return s == "..";
    case 4:
      return (s[0] == '.' && is_pct_dot(s.substr(1))) || (is_pct_dot(s.substr(0, 3)) && s[3] == '.');
    case 6:
      return is_pct_dot(s.substr(0, 3)) && is_pct_dot(s.substr(3));
    default:
      return false;
  }
}

// Removes leading/trailing C0 controls and spaces and all tabs and newlines,
// and replaces invalid UTF-8. Returns a view of input when nothing changes.
std::string_view clean_input(std::string_view input, std::string& storage) {
  while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
  bool has_tab = false;
  bool ascii = true;
  for (const char c : input) {
    has_tab = has_tab || is_tab_or_newline(c);
    ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  }
  // Validation is needed just for input with bytes from 0x80 up.
  const bool valid = ascii || text::is_valid_utf8(input);
  if (!has_tab && valid) return input;
  std::string stripped;
  if (has_tab) {
    stripped.reserve(input.size());
    for (const char c : input) {
      if (!is_tab_or_newline(c)) stripped.push_back(c);
    }
  } else {
    stripped.assign(input);
  }
  // Removing ASCII bytes cannot make valid text invalid, so repair is skipped then. Otherwise it
  // runs on the stripped text, where a sequence split by a tab is whole again.
  if (valid) {
    storage = std::move(stripped);
  } else {
    storage.clear();
    text::append_utf8_replacing_invalid(storage, stripped);
  }
  return storage;
}

}  // namespace

// Good for one run, which moves the finished Url out. It holds a view of the input and a pointer
// to the base, so both must outlive it; the base may be null. special_ follows url_.scheme_ and
// has to be set before host, path or query handling reads it.
class Parser {
 public:
  Parser(std::string_view input, const Url* base) : in_(input), base_(base) {}

  std::optional<Url> run();

 private:
  enum class State {
    kSchemeStart,
    kScheme,
    kNoScheme,
    kSpecialRelativeOrAuthority,
    kPathOrAuthority,
    kRelative,
    kRelativeSlash,
    kSpecialAuthoritySlashes,
    kSpecialAuthorityIgnoreSlashes,
    kAuthority,
    kHost,
    kPort,
    kFile,
    kFileSlash,
    kFileHost,
    kPathStart,
    kPath,
    kOpaquePath,
    kQuery,
    kFragment,
  };

  static constexpr int kEof = -1;
  int at(std::ptrdiff_t i) const {
    // Bytes come back as 0 to 255, so a byte of 0xFF cannot be mistaken for kEof.
    return (i >= 0 && static_cast<std::size_t>(i) < in_.size()) ? static_cast<unsigned char>(in_[i]) : kEof;
  }
  std::string_view rest_from(std::ptrdiff_t i) const {
    const auto start = static_cast<std::size_t>(i);
    return start < in_.size() ? in_.substr(start) : std::string_view{};
  }

  void shorten_path();
  // Each stored segment carries its leading '/', so an empty segment adds a trailing slash.
  void append_segment(std::string_view segment) {
    url_.path_.push_back('/');
    url_.path_.append(segment);
  }
  // For "/C:/x" the next slash is at 3 and the result is "C:". The view points into u.path_.
  std::string_view first_segment(const Url& u) const {
    if (u.path_.empty()) return {};
    const auto next = u.path_.find('/', 1);
    return std::string_view(u.path_).substr(1, next == std::string::npos ? std::string::npos : next - 1);
  }
  void copy_authority_from_base() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.has_host_ = base_->has_host_;
    url_.host_ = base_->host_;
    url_.port_ = base_->port_;
  }
  bool set_host(std::string_view buffer) {
    // Schemes that are not special get the opaque host rules. On failure url_ keeps its old host.
    auto h = host::parse(buffer, !special_);
    if (!h) return false;
    url_.host_ = std::move(*h);
    url_.has_host_ = true;
    return true;
  }

  std::string_view in_;
  const Url* base_;
  Url url_;
  bool special_ = false;
};

// Removes the last segment: "/a/b" becomes "/a", "/a" becomes empty, and an empty path stays so.
// In a file URL a lone drive such as "/C:" is kept, so ".." cannot climb above it.
void Parser::shorten_path() {
  auto& path = url_.path_;
  if (url_.scheme_ == "file" && path.size() == 3 &&
      is_normalized_windows_drive_letter(std::string_view(path).substr(1))) {
    return;
  }
  const auto slash = path.rfind('/');
  if (slash != std::string::npos) path.erase(slash);
}

// Each round handles the character at p in the current state. A state that hands its character on
// to the next one steps p back, and the loop then reads it again. buffer gathers a part until its
// delimiter and has to be empty when the next part begins, except for a drive letter in kFileHost.
std::optional<Url> Parser::run() {
  State state = State::kSchemeStart;
  std::string buffer;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;

  // p is signed because it can step back to -1.
  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = at(p);
    switch (state) {
      case State::kSchemeStart:
        if (c != kEof && text::is_ascii_alpha(static_cast<char>(c))) {
          buffer.push_back(text::ascii_lower(static_cast<char>(c)));
          state = State::kScheme;
        } else {
          state = State::kNoScheme;
          --p;
        }
        break;

      case State::kScheme:
        if (c != kEof && (text::is_ascii_alnum(static_cast<char>(c)) || c == '+' || c == '-' || c == '.')) {
          buffer.push_back(text::ascii_lower(static_cast<char>(c)));
        } else if (c == ':') {
          url_.scheme_ = std::move(buffer);
          buffer.clear();
          special_ = special_scheme_port(url_.scheme_) >= 0;
          if (url_.scheme_ == "file") {
            state = State::kFile;
          } else if (special_ && base_ != nullptr && base_->scheme_ == url_.scheme_) {
            state = State::kSpecialRelativeOrAuthority;
          } else if (special_) {
            state = State::kSpecialAuthoritySlashes;
          } else if (at(p + 1) == '/') {
            state = State::kPathOrAuthority;
            // Skips the slash just seen, so kPathOrAuthority looks at the character behind it.
            ++p;
          } else {
            url_.opaque_path_ = true;
            state = State::kOpaquePath;
          }
        } else {
          buffer.clear();
          state = State::kNoScheme;
          // No scheme after all, as in "foo/bar": start over from the first character, this time
          // as a relative reference.
          p = -1;
        }
        break;

      case State::kNoScheme:
        // A relative reference needs a base, and a base with an opaque path, such as a mailto URL,
        // takes nothing but a fragment.
        if (base_ == nullptr || (base_->opaque_path_ && c != '#')) return std::nullopt;
        if (base_->opaque_path_ && c == '#') {
          url_.scheme_ = base_->scheme_;
          special_ = special_scheme_port(url_.scheme_) >= 0;
          url_.path_ = base_->path_;
          url_.opaque_path_ = true;
          url_.query_ = base_->query_;
          url_.has_query_ = base_->has_query_;
          url_.has_fragment_ = true;
          state = State::kFragment;
        } else if (base_->scheme_ != "file") {
          state = State::kRelative;
          --p;
        } else {
          state = State::kFile;
          --p;
        }
        break;

      case State::kSpecialRelativeOrAuthority:
        if (c == '/' && at(p + 1) == '/') {
          state = State::kSpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::kRelative;
          --p;
        }
        break;

      case State::kPathOrAuthority:
        if (c == '/') {
          state = State::kAuthority;
        } else {
          state = State::kPath;
          --p;
        }
        break;

      case State::kRelative:
        url_.scheme_ = base_->scheme_;
        special_ = special_scheme_port(url_.scheme_) >= 0;
        if (c == '/' || (special_ && c == '\\')) {
          state = State::kRelativeSlash;
        } else {
          // Everything but the fragment is taken from the base, so an empty reference gives the
          // base without its fragment.
          copy_authority_from_base();
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          url_.has_query_ = base_->has_query_;
          if (c == '?') {
            url_.query_.clear();
            url_.has_query_ = true;
            state = State::kQuery;
          } else if (c == '#') {
            url_.has_fragment_ = true;
            state = State::kFragment;
          } else if (c != kEof) {
            url_.query_.clear();
            url_.has_query_ = false;
            // With base path "/a/b" the reference "c" first leaves "/a" and then ends as "/a/c".
            shorten_path();
            state = State::kPath;
            --p;
          }
        }
        break;

      case State::kRelativeSlash:
        if (special_ && (c == '/' || c == '\\')) {
          state = State::kSpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::kAuthority;
        } else {
          // A path from the root keeps the base's authority but not its path or query.
          copy_authority_from_base();
          state = State::kPath;
          --p;
        }
        break;

      case State::kSpecialAuthoritySlashes:
        if (c == '/' && at(p + 1) == '/') {
          state = State::kSpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::kSpecialAuthorityIgnoreSlashes;
          --p;
        }
        break;

      case State::kSpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::kAuthority;
          --p;
        }
        break;

      case State::kAuthority:
        if (c == '@') {
          // A further '@' shows the earlier one was part of the user info: "a@b@h" gives the user
          // name "a%40b".
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (const char b : buffer) {
            // Just the first ':' separates; later ones are encoded into the password. The flag
            // outlasts this loop, so text after another '@' joins the password too.
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url_.password_ : url_.username_, b, kUserinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return std::nullopt;
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::kHost;
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::kHost:
        // Colons inside brackets belong to an IPv6 address and do not start the port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::nullopt;
          if (!set_host(buffer)) return std::nullopt;
          buffer.clear();
          state = State::kPort;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) {
          --p;
          if (special_ && buffer.empty()) return std::nullopt;
          if (!set_host(buffer)) return std::nullopt;
          buffer.clear();
          state = State::kPathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::kPort:
        if (c != kEof && text::is_ascii_digit(static_cast<char>(c))) {
          buffer.push_back(static_cast<char>(c));
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) {
          if (!buffer.empty()) {
            std::int64_t port = 0;
            for (const char d : buffer) {
              port = port * 10 + (d - '0');
              // Checking after each digit keeps a long run of digits from overflowing, while
              // leading zeros do no harm.
              if (port > 65535) return std::nullopt;
            }
            url_.port_ = (port == special_scheme_port(url_.scheme_)) ? -1 : static_cast<std::int32_t>(port);
            buffer.clear();
          }
          state = State::kPathStart;
          --p;
        } else {
          return std::nullopt;
        }
        break;

      case State::kFile:
        url_.scheme_ = "file";
        special_ = true;
        url_.host_.clear();
        url_.has_host_ = true;
        if (c == '/' || c == '\\') {
          state = State::kFileSlash;
        } else if (base_ != nullptr && base_->scheme_ == "file") {
          url_.host_ = base_->host_;
          url_.has_host_ = base_->has_host_;
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          url_.has_query_ = base_->has_query_;
          if (c == '?') {
            url_.query_.clear();
            url_.has_query_ = true;
            state = State::kQuery;
          } else if (c == '#') {
            url_.has_fragment_ = true;
            state = State::kFragment;
          } else if (c != kEof) {
            url_.query_.clear();
            url_.has_query_ = false;
            if (!starts_with_windows_drive_letter(rest_from(p))) {
              shorten_path();
            } else {
              url_.path_.clear();
            }
            state = State::kPath;
            --p;
          }
        } else {
          state = State::kPath;
          --p;
        }
        break;

      case State::kFileSlash:
        if (c == '/' || c == '\\') {
          state = State::kFileHost;
        } else {
          if (base_ != nullptr && base_->scheme_ == "file") {
            url_.host_ = base_->host_;
            url_.has_host_ = base_->has_host_;
            const auto base_first = first_segment(*base_);
            if (!starts_with_windows_drive_letter(rest_from(p)) && !base_->path_.empty() &&
                is_normalized_windows_drive_letter(base_first)) {
              append_segment(base_first);
            }
          }
          state = State::kPath;
          --p;
        }
        break;

      case State::kFileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer)) {
            // The drive letter stays in buffer and becomes the first path segment.
            state = State::kPath;
          } else if (buffer.empty()) {
            url_.host_.clear();
            url_.has_host_ = true;
            state = State::kPathStart;
          } else {
            if (!set_host(buffer)) return std::nullopt;
            // Compared after host parsing, so "LOCALHOST" is dropped as well.
            if (url_.host_ == "localhost") url_.host_.clear();
            buffer.clear();
            state = State::kPathStart;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::kPathStart:
        if (special_) {
          state = State::kPath;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url_.has_query_ = true;
          state = State::kQuery;
        } else if (c == '#') {
          url_.has_fragment_ = true;
          state = State::kFragment;
        } else if (c != kEof) {
          state = State::kPath;
          if (c != '/') --p;
        }
        break;

      case State::kPath: {
        const bool slash = c == '/' || (special_ && c == '\\');
        if (c == kEof || slash || c == '?' || c == '#') {
          // A dot segment that ends the path leaves a trailing slash: "/a/b/.." gives "/a/".
          // Followed by another segment it leaves nothing: "/a/./b" gives "/a/b".
          if (is_double_dot(buffer)) {
            shorten_path();
            if (!slash) append_segment("");
          } else if (is_single_dot(buffer) && !slash) {
            append_segment("");
          } else if (!is_single_dot(buffer)) {
            // Only a drive in first position is normalized: "C|" becomes "C:".
            if (url_.scheme_ == "file" && url_.path_.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
            append_segment(buffer);
          }
          buffer.clear();
          if (c == '?') {
            url_.has_query_ = true;
            state = State::kQuery;
          } else if (c == '#') {
            url_.has_fragment_ = true;
            state = State::kFragment;
          }
        } else {
          // Encoding goes into buffer before the dot checks; these still see "%2e" because '%' is
          // not encoded.
          append_encoded(buffer, static_cast<char>(c), kPath);
        }
        break;
      }

      case State::kOpaquePath:
        if (c == '?') {
          url_.has_query_ = true;
          state = State::kQuery;
        } else if (c == '#') {
          url_.has_fragment_ = true;
          state = State::kFragment;
        } else if (c == ' ') {
          // Only the last space before '?' or '#' is escaped; with two spaces there, the first
          // stays and the second becomes "%20".
          const int next = at(p + 1);
          if (next == '?' || next == '#') {
            url_.path_.append("%20");
          } else {
            url_.path_.push_back(' ');
          }
        } else if (c != kEof) {
          append_encoded(url_.path_, static_cast<char>(c), kC0Control);
        }
        break;

      case State::kQuery:
        if (c == '#') {
          url_.has_fragment_ = true;
          state = State::kFragment;
        } else if (c != kEof) {
          append_encoded(url_.query_, static_cast<char>(c), special_ ? kSpecialQuery : kQuery);
        }
        break;

      case State::kFragment:
        if (c != kEof) append_encoded(url_.fragment_, static_cast<char>(c), kFragment);
        break;
    }
    // A state that stepped back at the end of input has p below the size, so the next state still
    // gets to see kEof and finish its part.
    if (c == kEof && p >= static_cast<std::ptrdiff_t>(in_.size())) break;
  }
  return std::move(url_);
}

std::optional<Url> parse(std::string_view input, const Url* base) {
  std::string storage;
  // cleaned may view storage, which therefore has to stay alive until run returns.
  const std::string_view cleaned = clean_input(input, storage);
  return Parser(cleaned, base).run();
}

bool Url::is_special() const { return special_scheme_port(scheme_) >= 0; }

std::string Url::href() const {
  std::string out;
  out.reserve(scheme_.size() + username_.size() + password_.size() + host_.size() + path_.size() + query_.size() +
              fragment_.size() + 16);
  out.append(scheme_);
  out.push_back(':');
  if (has_host_) {
    out.append("//");
    // A password without a user name is written as ":pw@".
    if (!username_.empty() || !password_.empty()) {
      out.append(username_);
      if (!password_.empty()) {
        out.push_back(':');
        out.append(password_);
      }
      out.push_back('@');
    }
    out.append(host_);
    if (port_ >= 0) {
      out.push_back(':');
      out.append(std::to_string(port_));
    }
  } else if (!opaque_path_ && path_.size() > 1 && path_[0] == '/' && path_[1] == '/') {
    // Without this, a path starting with "//" and no host would read back as an authority: path
    // "//x" under scheme "a" is written "a:/.//x".
    out.append("/.");
  }
  out.append(path_);
  if (has_query_) {
    out.push_back('?');
    out.append(query_);
  }
  if (has_fragment_) {
    out.push_back('#');
    out.append(fragment_);
  }
  return out;
}

std::string Url::protocol() const {
  std::string out = scheme_;
  out.push_back(':');
  return out;
}
std::string Url::scheme() const { return scheme_; }
std::string Url::username() const { return username_; }
std::string Url::password() const { return password_; }
std::string Url::host() const {
  if (!has_host_) return {};
  std::string out = host_;
  if (port_ >= 0) {
    out.push_back(':');
    out.append(std::to_string(port_));
  }
  return out;
}
std::string Url::hostname() const { return has_host_ ? host_ : std::string{}; }
std::string Url::port() const { return port_ < 0 ? std::string{} : std::to_string(port_); }
std::optional<std::uint16_t> Url::port_number() const {
  if (port_ < 0) return std::nullopt;
  // The value fits, since the parser refuses ports above 65535.
  return static_cast<std::uint16_t>(port_);
}
std::string Url::pathname() const { return path_; }
namespace {
std::string prefixed(char prefix, const std::string& value) {
  std::string out;
  out.reserve(value.size() + 1);
  out.push_back(prefix);
  out.append(value);
  return out;
}
}  // namespace

// Empty both for a missing query and for a bare '?'; query() tells the two apart.
std::string Url::search() const { return (has_query_ && !query_.empty()) ? prefixed('?', query_) : std::string{}; }
std::string Url::hash() const {
  return (has_fragment_ && !fragment_.empty()) ? prefixed('#', fragment_) : std::string{};
}
std::optional<std::string> Url::query() const {
  if (!has_query_) return std::nullopt;
  return query_;
}
std::optional<std::string> Url::fragment() const {
  if (!has_fragment_) return std::nullopt;
  return fragment_;
}

namespace {

// The tuple origin of u, or nullopt when the origin is opaque.
struct TupleOrigin {
  std::string scheme;
  std::string host;
  // Holds -1 for the scheme's default port, so origins compare equal whether or not the text
  // spelled it out.
  std::int32_t port;
  bool operator==(const TupleOrigin&) const = default;
};

std::optional<TupleOrigin> tuple_origin(const Url& u, int depth = 0) {
  const std::string scheme = u.scheme();
  if (scheme == "blob") {
    // A blob URL's origin is that of the http(s) URL its path holds.
    if (depth > 0) return std::nullopt;
    const auto inner = parse(u.pathname());
    if (!inner) return std::nullopt;
    const std::string inner_scheme = inner->scheme();
    if (inner_scheme != "http" && inner_scheme != "https") return std::nullopt;
    return tuple_origin(*inner, depth + 1);
  }
  if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp") {
    const auto port = u.port_number();
    return TupleOrigin{scheme, u.hostname(), port ? static_cast<std::int32_t>(*port) : -1};
  }
  // Other schemes, file among them, have an opaque origin.
  return std::nullopt;
}

}  // namespace

std::string Url::origin() const {
  const auto o = tuple_origin(*this);
  // Opaque origins all read "null", so comparing these strings would call unrelated ones equal;
  // same_origin compares the tuples instead.
  if (!o) return "null";
  std::string out = o->scheme;
  out.append("://");
  out.append(o->host);
  if (o->port >= 0) {
    out.push_back(':');
    out.append(std::to_string(o->port));
  }
  return out;
}

bool same_origin(const Url& a, const Url& b) {
  const auto oa = tuple_origin(a);
  // An opaque origin equals nothing, so even a file URL compared with itself gives false.
  if (!oa) return false;
  const auto ob = tuple_origin(b);
  return ob && *oa == *ob;
}

}  // namespace zorvan::url
