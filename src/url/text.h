// Byte-level helpers shared by the URL parser and the form codec.
#pragma once

#include <string>
#include <string_view>

namespace zorvan::url::text {

// True when bytes are well-formed UTF-8 (no surrogates, no overlongs).
bool is_valid_utf8(std::string_view bytes);

// Appends bytes to out, replacing each maximal invalid UTF-8 subpart with
// U+FFFD, the way the WHATWG UTF-8 decoder does.
void append_utf8_replacing_invalid(std::string& out, std::string_view bytes);

// Returns bytes with every "%XY" (two hex digits) replaced by that byte; other
// '%' signs stay as they are.
std::string percent_decode(std::string_view bytes);

constexpr bool is_ascii_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
constexpr bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_alnum(char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Appends "%XY" with uppercase hex for byte b.
inline void append_percent_encoded(std::string& out, unsigned char b) {
  constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[b >> 4]);
  out.push_back(kHex[b & 0xF]);
}

}  // namespace zorvan::url::text
