/*
 * Converts text between UTF-8 and UTF-16 and words system error codes as UTF-8, error_text passing
 * the system's wide message through to_utf8.
 */
#include "platform/win32/core/text.h"

#include <windows.h>

#include <cstdio>

namespace zorvan::win32 {

std::wstring to_wide(std::string_view utf8) {
  // The conversion call fails on a zero length, so empty input is answered first.
  if (utf8.empty()) return {};
  // This call only measures; with an explicit length no terminating null is counted, so n is the
  // exact size.
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string to_utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::string error_text(unsigned long code) {
  wchar_t* buffer = nullptr;
  const DWORD n =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // For a code without a message n is 0 and buffer stays null, which ends as "system error" below.
  std::wstring message(buffer != nullptr ? buffer : L"", n);
  if (buffer != nullptr) LocalFree(buffer);
  // System messages end in a line break; trimmed, code 5 reads "Access is denied. (0x00000005)" on
  // an English system.
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ')) {
    message.pop_back();
  }
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", code);
  std::string out = to_utf8(message);
  if (out.empty()) out = "system error";
  return out + " (" + hex + ")";
}

}  // namespace zorvan::win32
