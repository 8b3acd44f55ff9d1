/*
 * Turns the host text of a URL into its serialized form or refuses it. Bracketed text goes to the
 * IPv6 parser, hosts of schemes that are not special are checked and escaped, and the rest is
 * percent-decoded and made an ASCII domain. A domain whose last label is a number must then parse
 * as IPv4. That test comes after decoding and mapping, so numbers written with escapes are
 * recognized as well. The parsing helpers report failure as nullopt and keep no state.
 */
#include "url/host.h"

#include <array>
#include <cstdint>

#include "url/idna.h"
#include "url/text.h"

namespace zorvan::url::host {
namespace {

constexpr bool is_forbidden_host_code_point(char c) {
  switch (c) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// A '%' is refused here because percent-decoding has already run: "%2541" became "%41", which is
// not decoded again.
constexpr bool is_forbidden_domain_code_point(char c) {
  const auto b = static_cast<unsigned char>(c);
  return is_forbidden_host_code_point(c) || b <= 0x1F || c == '%' || b == 0x7F;
}

// Parses one dotted IPv4 part. Values saturate well above 2^32 so that huge
// numbers still count as numbers but never fit an address.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  unsigned radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  // A bare "0x" counts as zero.
  if (s.empty()) return 0;
  std::uint64_t value = 0;
  constexpr std::uint64_t kCap = std::uint64_t{1} << 40;
  for (const char c : s) {
    unsigned digit = 0;
    if (radix == 16) {
      if (!text::is_ascii_hex(c)) return std::nullopt;
      digit = static_cast<unsigned>(text::hex_value(c));
    } else {
      if (c < '0' || c > (radix == 8 ? '7' : '9')) return std::nullopt;
      digit = static_cast<unsigned>(c - '0');
    }
    value = value * radix + digit;
    // Capping in each step keeps the next multiplication far below 64 bits, however many digits
    // follow.
    if (value > kCap) value = kCap;
  }
  return value;
}

// True when the last dot-separated label (ignoring one trailing empty label)
// is a number, which makes the whole host an IPv4 address.
bool ends_in_a_number(std::string_view s) {
  if (!s.empty() && s.back() == '.') {
    if (s.size() == 1) return false;
    s.remove_suffix(1);
  }
  const auto dot = s.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? s : s.substr(dot + 1);
  if (last.empty()) return false;
  bool all_digits = true;
  for (const char c : last) all_digits = all_digits && text::is_ascii_digit(c);
  if (all_digits) return true;
  return parse_ipv4_number(last).has_value();
}

// Accepts one to four parts, the last one filling all bytes that are left. For "192.168.257" the
// limit is 2^16, 257 fits, and the sum gives 192.168.1.1.
std::optional<std::string> parse_ipv4(std::string_view s) {
  if (!s.empty() && s.back() == '.' && s.size() > 1) s.remove_suffix(1);
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    const auto dot = s.find('.', start);
    const std::string_view part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (count == 4) return std::nullopt;
    const auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers[count++] = *n;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // With count parts the last covers 5 - count bytes: 32 bits for one part, 8 bits for four.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - count));
  if (numbers[count - 1] >= limit) return std::nullopt;
  std::uint64_t address = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift > 0) out.push_back('.');
  }
  return out;
}

// Takes the text between the brackets and returns it with brackets, lowercase and shortened. The
// first loop fills address from the left and notes in compress the index after "::"; the pieces
// behind it are then moved to the right end.
std::optional<std::string> parse_ipv6(std::string_view s) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) -> int { return i < s.size() ? static_cast<unsigned char>(s[i]) : -1; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    ++piece;
    compress = piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      // The "::" uses up one piece itself, which stays zero. For "1::2" the 2 lands at index 2 and
      // compress is 2.
      ++piece;
      compress = piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && at(p) != -1 && text::is_ascii_hex(s[p])) {
      value = value * 16 + static_cast<unsigned>(text::hex_value(s[p]));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits were read as hex, so go back and read them again as decimal.
      p -= length;
      // An IPv4 tail fills two pieces and has to start at index 6 or lower.
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (at(p) == -1 || !text::is_ascii_digit(s[p])) return std::nullopt;
        while (at(p) != -1 && text::is_ascii_digit(s[p])) {
          const int number = s[p] - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two decimal numbers share a piece: 1.2 becomes 0x0102.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single ':' at the end has no piece after it.
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Swapping from the back moves the tail behind the zeros: for "1::2" one swap exchanges index
    // 7 and index 2.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }

  // Serialize: the first longest run of two or more zero pieces becomes "::".
  std::size_t best_start = 8;
  // Starting at 1 leaves a single zero piece uncompressed, and the strict comparison below keeps
  // the first of equal runs.
  std::size_t best_len = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (i == best_start) {
      // A piece before the run has already written one colon, so only a run at index 0 needs both.
      out += (i == 0) ? "::" : ":";
      ignore0 = true;
      continue;
    }
    const unsigned v = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned nibble = (v >> shift) & 0xF;
      // Leading zero nibbles are dropped, but the last is written even for 0.
      if (nibble != 0 || started || shift == 0) {
        out.push_back(kHex[nibble]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// The text is not lowercased or decoded, and '%' passes through unchanged. Empty input gives an
// empty host, not a failure.
std::optional<std::string> parse_opaque_host(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    if (is_forbidden_host_code_point(c)) return std::nullopt;
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x1F || b > 0x7E) {
      text::append_percent_encoded(out, b);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// True when the domain has non-ASCII text and so needs UTS #46 processing.
// An ASCII-only domain is only lowercased: browsers and the conformance data
// accept ASCII labels that are not valid IDNA (such as "xn--" or an
// undecodable "xn--" label), and UTS #46 would only lowercase the rest.
bool needs_uts46(std::string_view domain) {
  for (const char c : domain) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  std::string result;
  if (!needs_uts46(domain)) {
    result.resize(domain.size());
    for (std::size_t i = 0; i < domain.size(); ++i) result[i] = text::ascii_lower(domain[i]);
  } else {
    auto mapped = uts46_to_ascii(domain);
    if (!mapped) return std::nullopt;
    result = std::move(*mapped);
  }
  // Mapping can remove characters until nothing is left, or yield ASCII that a domain may not
  // hold, so both checks run on the result.
  if (result.empty()) return std::nullopt;
  for (const char c : result) {
    if (is_forbidden_domain_code_point(c)) return std::nullopt;
  }
  return result;
}

std::optional<std::string> parse(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (is_opaque) return parse_opaque_host(input);

  std::string_view domain = input;
  // Declared outside the block because domain may view it until the end.
  std::string decoded;
  if (input.find('%') != std::string_view::npos) {
    const std::string raw = text::percent_decode(input);
    if (text::is_valid_utf8(raw)) {
      decoded = raw;
    } else {
      text::append_utf8_replacing_invalid(decoded, raw);
    }
    domain = decoded;
  }
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  // For "127.0x1" the last label is hex, so the result is 127.0.0.1.
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

}  // namespace zorvan::url::host
