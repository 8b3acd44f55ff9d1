// UTS #46 processing with the system's IdnToAscii. The system also enforces
// the label and domain length limits, which the URL Standard leaves off; so
// when the whole domain is refused, each label is converted on its own and
// the labels are joined again, as long as every non-ASCII label converts.
#include "url/idna.h"

#include <windows.h>
#include <winnls.h>

#include <string>
#include <vector>

#include "platform/win32/core/text.h"

namespace zorvan::url::host {

namespace {

std::optional<std::wstring> idn_to_ascii(std::wstring_view input) {
  if (input.empty() || input.size() > 0x7FFFFFFF) return std::nullopt;
  const int n = IdnToAscii(0, input.data(), static_cast<int>(input.size()), nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  if (IdnToAscii(0, input.data(), static_cast<int>(input.size()), out.data(), n) != n) return std::nullopt;
  return out;
}

// The full stop and the three other code points UTS #46 maps to it.
bool is_label_separator(wchar_t c) { return c == L'.' || c == 0x3002 || c == 0xFF0E || c == 0xFF61; }

bool is_ascii(std::wstring_view s) {
  for (wchar_t c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> uts46_to_ascii(std::string_view domain) {
  const std::wstring wide = win32::to_wide(domain);
  if (auto whole = idn_to_ascii(wide)) return win32::to_utf8(*whole);
  std::wstring joined;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= wide.size(); ++i) {
    if (i < wide.size() && !is_label_separator(wide[i])) continue;
    std::wstring_view label(wide.data() + start, i - start);
    if (is_ascii(label)) {
      for (wchar_t c : label) joined.push_back(c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c);
    } else {
      auto converted = idn_to_ascii(label);
      if (!converted) return std::nullopt;
      joined += *converted;
    }
    if (i < wide.size()) joined.push_back(L'.');
    start = i + 1;
  }
  return win32::to_utf8(joined);
}

}  // namespace zorvan::url::host
