// UTF-8 <-> UTF-16 conversion and system error texts, for code that talks
// to the Windows API.
#pragma once

#include <string>
#include <string_view>

namespace zorvan::win32 {

// Invalid sequences are replaced (U+FFFD), never dropped silently.
std::wstring to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view wide);

// The system's message for a Win32 error code or an HRESULT, with the code in
// hexadecimal, e.g. "Access is denied. (0x80070005)".
std::string error_text(unsigned long code);

}  // namespace zorvan::win32
