// UTS #46 processing with the system's IdnToAscii. The system also enforces
// the label and domain length limits, which the URL Standard leaves off; so
// when the whole domain is refused, each label is converted on its own and
// the labels are joined again, as long as every non-ASCII label converts.
//
// Processing is nontransitional: sharp s and final sigma stay as they are and
// are encoded, not replaced by "ss" and sigma. Systems that map them the
// transitional way (Wine does) still validate and map the rest of such a
// label; the label is then put together and Punycode-encoded here.
#include "url/idna.h"

#include <windows.h>
#include <winnls.h>

#include <cstdint>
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

std::optional<std::wstring> idn_to_unicode(std::wstring_view input) {
  if (input.empty() || input.size() > 0x7FFFFFFF) return std::nullopt;
  const int n = IdnToUnicode(0, input.data(), static_cast<int>(input.size()), nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  if (IdnToUnicode(0, input.data(), static_cast<int>(input.size()), out.data(), n) != n) return std::nullopt;
  return out;
}

// The characters that transitional processing would replace but that
// nontransitional processing keeps: sharp s and final sigma.
bool is_deviation(wchar_t c) { return c == 0x00DF || c == 0x03C2; }

bool has_deviation(std::wstring_view s) {
  for (wchar_t c : s) {
    if (is_deviation(c)) return true;
  }
  return false;
}

std::vector<char32_t> code_points(std::wstring_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(s[i + 1]) - 0xDC00);
      ++i;
    }
    out.push_back(c);
  }
  return out;
}

// Punycode (RFC 3492) of a label holding at least one non-ASCII code point.
std::wstring punycode(const std::vector<char32_t>& input) {
  constexpr std::uint32_t base = 36, tmin = 1, tmax = 26, skew = 38, damp = 700;
  auto digit = [](std::uint32_t d) { return static_cast<wchar_t>(d < 26 ? L'a' + d : L'0' + (d - 26)); };
  auto adapt = [&](std::uint32_t delta, std::uint32_t points, bool first) {
    delta = first ? delta / damp : delta / 2;
    delta += delta / points;
    std::uint32_t k = 0;
    while (delta > ((base - tmin) * tmax) / 2) {
      delta /= base - tmin;
      k += base;
    }
    return k + (base - tmin + 1) * delta / (delta + skew);
  };
  std::wstring out;
  for (char32_t c : input) {
    if (c < 0x80) out.push_back(static_cast<wchar_t>(c));
  }
  const auto basic = static_cast<std::uint32_t>(out.size());
  if (basic > 0) out.push_back(L'-');
  std::uint32_t n = 0x80, delta = 0, bias = 72, handled = basic;
  while (handled < input.size()) {
    std::uint32_t m = 0x10FFFF + 1;
    for (char32_t c : input) {
      if (c >= n && c < m) m = c;
    }
    delta += (m - n) * (handled + 1);
    n = m;
    for (char32_t c : input) {
      if (c < n) ++delta;
      if (c != n) continue;
      std::uint32_t q = delta;
      for (std::uint32_t k = base;; k += base) {
        const std::uint32_t t = k <= bias ? tmin : (k >= bias + tmax ? tmax : k - bias);
        if (q < t) break;
        out.push_back(digit(t + (q - t) % (base - t)));
        q = (q - t) / (base - t);
      }
      out.push_back(digit(q));
      bias = adapt(delta, handled + 1, handled == basic);
      delta = 0;
      ++handled;
    }
    ++delta;
    ++n;
  }
  return out;
}

// Mapping turns every ASCII capital into its small letter; not every
// system's IdnToAscii does so for the ASCII letters it leaves as they are.
std::wstring lower_ascii(std::wstring s) {
  for (wchar_t& c : s) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return s;
}

// A label holding a deviation character: the system validates the whole
// label and maps the runs between the deviation characters.
std::optional<std::wstring> nontransitional_label(std::wstring_view label) {
  if (!idn_to_ascii(label)) return std::nullopt;
  std::wstring mapped;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= label.size(); ++i) {
    if (i < label.size() && !is_deviation(label[i])) continue;
    if (i > start) {
      auto ascii = idn_to_ascii(label.substr(start, i - start));
      if (!ascii) return std::nullopt;
      auto unicode = idn_to_unicode(*ascii);
      if (!unicode) return std::nullopt;
      mapped += *unicode;
    }
    if (i < label.size()) mapped.push_back(label[i]);
    start = i + 1;
  }
  return L"xn--" + punycode(code_points(lower_ascii(mapped)));
}

bool is_ascii(std::wstring_view s) {
  for (wchar_t c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> uts46_to_ascii(std::string_view domain) {
  const std::wstring wide = win32::to_wide(domain);
  if (!has_deviation(wide)) {
    if (auto whole = idn_to_ascii(wide)) return win32::to_utf8(lower_ascii(*whole));
  }
  std::wstring joined;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= wide.size(); ++i) {
    if (i < wide.size() && !is_label_separator(wide[i])) continue;
    std::wstring_view label(wide.data() + start, i - start);
    if (is_ascii(label)) {
      joined += label;
    } else {
      auto converted = has_deviation(label) ? nontransitional_label(label) : idn_to_ascii(label);
      if (!converted) return std::nullopt;
      joined += *converted;
    }
    if (i < wide.size()) joined.push_back(L'.');
    start = i + 1;
  }
  return win32::to_utf8(lower_ascii(joined));
}

}  // namespace zorvan::url::host
