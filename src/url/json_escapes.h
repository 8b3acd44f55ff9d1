// JSON text helper for the URL test data and the probe tool: in test data a
// lone UTF-16 surrogate escape stands for U+FFFD (what converting a script
// string to a URL string does), but JSON parsers refuse lone surrogates.
#pragma once

#include <string>
#include <string_view>

namespace zorvan::url {

// Returns json_text with each "\uD800".."\uDFFF" escape that is not part of a
// high+low surrogate pair replaced by "\uFFFD". Other text is copied as is.
inline std::string replace_lone_surrogate_escapes(std::string_view json_text) {
  const auto hex4 = [&](std::size_t i) -> long {
    if (i + 6 > json_text.size() || json_text[i] != '\\' || json_text[i + 1] != 'u') return -1;
    long v = 0;
    for (std::size_t k = i + 2; k < i + 6; ++k) {
      const char c = json_text[k];
      int d = 0;
      if (c >= '0' && c <= '9')
        d = c - '0';
      else if (c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
      else
        return -1;
      v = v * 16 + d;
    }
    return v;
  };
  std::string out;
  out.reserve(json_text.size());
  std::size_t i = 0;
  while (i < json_text.size()) {
    if (json_text[i] != '\\' || i + 1 >= json_text.size()) {
      out.push_back(json_text[i++]);
      continue;
    }
    if (json_text[i + 1] != 'u') {
      out.append(json_text.substr(i, 2));  // keeps "\\" from starting an escape
      i += 2;
      continue;
    }
    const long v = hex4(i);
    if (v >= 0xD800 && v <= 0xDBFF) {
      const long low = hex4(i + 6);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        out.append(json_text.substr(i, 12));
        i += 12;
        continue;
      }
      out.append("\\uFFFD");
      i += 6;
    } else if (v >= 0xDC00 && v <= 0xDFFF) {
      out.append("\\uFFFD");
      i += 6;
    } else {
      out.append(json_text.substr(i, 2));
      i += 2;
    }
  }
  return out;
}

}  // namespace zorvan::url
