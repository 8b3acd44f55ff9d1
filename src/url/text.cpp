/*
 * Checks, repairs and percent-decodes raw bytes. Validation and repair share one scanner, which
 * looks at a single sequence and tells its length or how much of it to skip. Percent-decoding can
 * itself produce invalid UTF-8, so callers that need text have to check its result.
 */
#include "url/text.h"

namespace zorvan::url::text {
namespace {

// Length of the well-formed UTF-8 sequence at bytes[i], or 0 when the bytes
// there start an invalid sequence. *consumed receives how many bytes belong
// to the maximal invalid subpart in that case (at least 1).
std::size_t valid_sequence_length(std::string_view bytes, std::size_t i, std::size_t* consumed) {
  const auto b0 = static_cast<unsigned char>(bytes[i]);
  if (b0 < 0x80) return 1;
  std::size_t need = 0;
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  // The lead bytes 0xC0 and 0xC1 would be overlong and those above 0xF4 exceed U+10FFFF, so both
  // end in the last branch.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    // Only the second byte has a narrower range: it shuts out overlongs after 0xE0 and 0xF0,
    // surrogates after 0xED and values above U+10FFFF after 0xF4.
    if (b0 == 0xE0) lower = 0xA0;
    if (b0 == 0xED) upper = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lower = 0x90;
    if (b0 == 0xF4) upper = 0x8F;
  } else {
    *consumed = 1;
    return 0;
  }
  std::size_t j = 1;
  for (; j <= need; ++j) {
    if (i + j >= bytes.size()) break;
    const auto b = static_cast<unsigned char>(bytes[i + j]);
    if (b < lower || b > upper) break;
    lower = 0x80;
    upper = 0xBF;
  }
  // In E2 82 41 the loop stops at j = 2, so two bytes become one U+FFFD and 'A' is read afresh.
  if (j == need + 1) return need + 1;
  *consumed = j;
  return 0;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t consumed = 0;
    const std::size_t n = valid_sequence_length(bytes, i, &consumed);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

void append_utf8_replacing_invalid(std::string& out, std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t consumed = 0;
    const std::size_t n = valid_sequence_length(bytes, i, &consumed);
    if (n > 0) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      i += consumed;
    }
  }
}

std::string percent_decode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    // An incomplete escape at the end is copied. Output is not decoded again: "%2541" gives "%41".
    if (c == '%' && i + 2 < bytes.size() && is_ascii_hex(bytes[i + 1]) && is_ascii_hex(bytes[i + 2])) {
      out.push_back(static_cast<char>(hex_value(bytes[i + 1]) * 16 + hex_value(bytes[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace zorvan::url::text
