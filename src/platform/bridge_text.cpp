/*
 * Converts page text in two directions: out of JSON source into bytes, and out of bytes into
 * something a reader can see. The two meet at lone surrogates, which the decoder writes in a
 * three-byte form and next_char accepts again as one character, so escape_text can print them as
 * an escape. replace_lone_surrogates stays at the level of JSON source and rewrites escapes
 * without decoding anything else. No function keeps state between calls.
 */
#include "platform/bridge_text.h"

#include <cstdint>
#include <cstdio>

#include "url/text.h"

namespace zorvan {

namespace {

// The four hex digits at text[at..at+4), or none.
std::optional<std::uint32_t> hex4(std::string_view text, std::size_t at) {
  // A truncated escape at the end of the text has to be caught here, as the loop below indexes
  // without checking.
  if (at + 4 > text.size()) return std::nullopt;
  std::uint32_t value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    if (!url::text::is_ascii_hex(text[i])) return std::nullopt;
    value = value * 16 + static_cast<std::uint32_t>(url::text::hex_value(text[i]));
  }
  return value;
}

bool is_high(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low(std::uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Code points up to U+FFFF take at most three bytes; surrogates too, here.
void append_code_point(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // A lone surrogate takes this branch: D800 becomes ED A0 80.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// One character at text[i]: its length in bytes and code point. A lone
// surrogate in the three-byte form counts as a character; anything else that
// is not UTF-8 is one byte long with no code point.
struct Char {
  std::size_t length = 1;
  std::optional<std::uint32_t> code_point;
};

// The bounds lo and hi apply to the second byte alone, where overlong forms and values past
// U+10FFFF show themselves. A bad sequence gives up just one byte, so reading resumes right after
// it: E2 82 41 comes out as two stray bytes and then the letter A.
Char next_char(std::string_view text, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char c = byte(i);
  if (c < 0x80) return {1, c};
  std::size_t length = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  std::uint32_t cp = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;  // overlong forms; ED A0..BF (surrogates) is let through
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    // Continuation bytes without a lead, C0, C1 and F5 upwards cannot start a character.
    return {1, std::nullopt};
  }
  // The length is tested first, so the second byte is read only when the text holds it.
  if (i + length > text.size() || byte(i + 1) < lo || byte(i + 1) > hi) return {1, std::nullopt};
  for (std::size_t k = 1; k < length; ++k) {
    if (k > 1 && (byte(i + k) < 0x80 || byte(i + k) > 0xBF)) return {1, std::nullopt};
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  return {length, cp};
}

void append_escaped(std::string& out, const char* form, std::uint32_t value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, form, value);
  out += buffer;
}

}  // namespace

std::string too_large_text() {
  return "the call is larger than the limit of " + std::to_string(MAX_CALL_BYTES) + " bytes";
}

std::optional<std::string> decode_json_string(std::string_view literal) {
  // The size test keeps a single quote mark from counting as both the opening and the closing one.
  if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"') return std::nullopt;
  std::string_view body = literal.substr(1, literal.size() - 2);
  std::string out;
  out.reserve(body.size());
  for (std::size_t i = 0; i < body.size();) {
    char c = body[i];
    if (c == '"' || static_cast<unsigned char>(c) < 0x20) return std::nullopt;
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    // A backslash in last place means the closing quote was itself escaped, so the literal never
    // ended.
    if (i + 1 >= body.size()) return std::nullopt;
    char e = body[i + 1];
    i += 2;
    switch (e) {
      case '"':
      case '\\':
      case '/':
        out += e;
        continue;
      case 'b':
        out += '\b';
        continue;
      case 'f':
        out += '\f';
        continue;
      case 'n':
        out += '\n';
        continue;
      case 'r':
        out += '\r';
        continue;
      case 't':
        out += '\t';
        continue;
      case 'u':
        break;
      default:
        return std::nullopt;
    }
    auto unit = hex4(body, i);
    if (!unit) return std::nullopt;
    i += 4;
    if (is_high(*unit) && i + 6 <= body.size() && body[i] == '\\' && body[i + 1] == 'u') {
      auto low = hex4(body, i + 2);
      if (low && is_low(*low)) {
        append_code_point(out, 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00));
        i += 6;
        continue;
      }
    }
    append_code_point(out, *unit);
  }
  return out;
}

std::string escape_text(std::string_view text, bool quote_marks, std::size_t max_bytes) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    Char ch = next_char(text, i);
    // The limit counts bytes of the input, not of the output, which can grow: one stray byte FF is
    // shown as the six characters \x{ff}.
    if (i + ch.length > max_bytes) break;
    if (!ch.code_point) {
      append_escaped(out, "\\x{%x}", static_cast<unsigned char>(text[i]));
    } else {
      std::uint32_t cp = *ch.code_point;
      switch (cp) {
        case '\\':
          out += "\\\\";
          break;
        case '\0':
          out += "\\0";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '"':
          out += quote_marks ? "\\\"" : "\"";
          break;
        default:
          if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || is_high(cp) || is_low(cp)) {
            append_escaped(out, "\\u{%x}", cp);
          } else {
            out.append(text.substr(i, ch.length));
          }
      }
    }
    i += ch.length;
  }
  // Text is left over only when the limit ended the loop.
  if (i < text.size()) out += "\u2026";
  return out;
}

std::string refused_text(std::string_view command) {
  return "Command " + escape_text(command, false, 256) + " not allowed by ACL";
}

std::optional<std::string> replace_lone_surrogates(std::string_view json) {
  std::optional<std::string> out;
  std::size_t copied = 0;  // json[0..copied) is in out already
  for (std::size_t i = json.find('\\'); i != std::string_view::npos && i < json.size(); i = json.find('\\', i)) {
    if (i + 1 >= json.size() || json[i + 1] != 'u') {
      i += 2;  // any other escape is two characters long
      continue;
    }
    auto unit = hex4(json, i + 2);
    // An escape with bad digits is left in place, so the text stays as malformed as it was.
    if (!unit) {
      i += 2;
      continue;
    }
    if (is_high(*unit) && i + 12 <= json.size() && json[i + 6] == '\\' && json[i + 7] == 'u') {
      auto low = hex4(json, i + 8);
      if (low && is_low(*low)) {
        i += 12;  // a proper pair
        continue;
      }
    }
    if (!is_high(*unit) && !is_low(*unit)) {
      i += 6;
      continue;
    }
    // The copy is started at the first lone surrogate, so text without one costs no allocation.
    if (!out) out.emplace();
    out->append(json.substr(copied, i - copied));
    *out += "\\ufffd";
    // Only the lone escape is consumed; an escape after it is judged by itself and may open a
    // proper pair.
    i += 6;
    copied = i;
  }
  if (out) out->append(json.substr(copied));
  return out;
}

}  // namespace zorvan
