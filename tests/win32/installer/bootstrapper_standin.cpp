// Stands in for the WebView2 Evergreen bootstrapper in the installer's tests.
// It appends its argument string (the command line without the program) as
// one line to the file named by ZORVAN_STANDIN_RECORD, then, when
// ZORVAN_STANDIN_PV is set and not empty, writes it as the runtime's per-user
// "pv" value, as a runtime installed for the user leaves it. Exit status:
// ZORVAN_STANDIN_EXIT, else 0.
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

std::wstring variable(const wchar_t* name) {
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  value.resize(GetEnvironmentVariableW(name, value.data(), size));
  return value;
}

// The arguments as given: the command line after the program's own name.
std::wstring arguments() {
  const wchar_t* p = GetCommandLineW();
  if (*p == L'"') {
    ++p;
    while (*p != L'\0' && *p != L'"') ++p;
    if (*p == L'"') ++p;
  } else {
    while (*p != L'\0' && *p != L' ' && *p != L'\t') ++p;
  }
  while (*p == L' ' || *p == L'\t') ++p;
  return p;
}

}  // namespace

int main() {
  const std::wstring record = variable(L"ZORVAN_STANDIN_RECORD");
  if (!record.empty()) {
    HANDLE file = CreateFileW(record.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 90;
    const std::wstring line = arguments() + L"\n";
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), text.data(), bytes, nullptr, nullptr);
    DWORD written = 0;
    const bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
    if (!ok) return 91;
  }
  const std::wstring pv = variable(L"ZORVAN_STANDIN_PV");
  if (!pv.empty()) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER,
                        L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}", 0, nullptr,
                        0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
      return 92;
    }
    const LSTATUS s = RegSetValueExW(key, L"pv", 0, REG_SZ, reinterpret_cast<const BYTE*>(pv.c_str()),
                                     static_cast<DWORD>((pv.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    if (s != ERROR_SUCCESS) return 93;
  }
  const std::wstring status = variable(L"ZORVAN_STANDIN_EXIT");
  return status.empty() ? 0 : static_cast<int>(std::wcstol(status.c_str(), nullptr, 10));
}
