/*
 * Writes each scheme's keys under the current user's classes: a root key with the two values that
 * mark it as a URL scheme, and a command key below it that starts this executable. Registering
 * again overwrites the same values. The first failure ends the work and is returned; what was
 * written before it stays.
 */
#include "platform/win32/desktop/scheme_registry.h"

#include <windows.h>

#include "platform/win32/core/text.h"
#include "platform/win32/desktop/known_folders.h"

namespace zorvan {

namespace {

// An open registry key, closed when it goes.
class RegKey {
 public:
  RegKey() = default;
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;
  ~RegKey() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  Status create(HKEY parent, const std::wstring& sub) {
    const LSTATUS s =
        RegCreateKeyExW(parent, sub.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key_, nullptr);
    if (s != ERROR_SUCCESS) return fail(win32::error_text(static_cast<unsigned long>(s)));
    return ok();
  }
  // Sets the named value (the default value for an empty name) to text.
  Status set(const std::wstring& name, const std::wstring& text) {
    // The size is in bytes and counts the terminating null, as REG_SZ requires: "abc" gives (3 +
    // 1) * 2 = 8.
    const auto bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    const LSTATUS s = RegSetValueExW(key_, name.empty() ? nullptr : name.c_str(), 0, REG_SZ,
                                     reinterpret_cast<const BYTE*>(text.c_str()), bytes);
    if (s != ERROR_SUCCESS) return fail(win32::error_text(static_cast<unsigned long>(s)));
    return ok();
  }

 private:
  HKEY key_ = nullptr;
};

}  // namespace

// The quotes keep a path with blanks in one piece: C:\My Apps\a.exe becomes "C:\My Apps\a.exe"
// "%1", where the system puts the link for %1.
std::wstring scheme_open_command(const std::filesystem::path& executable) {
  return L"\"" + executable.wstring() + L"\" \"%1\"";
}

Status RegistrySchemeRegistrar::register_schemes(std::string_view, const std::vector<std::string>& schemes) {
  auto exe = executable_path();
  if (!exe) return fail("cannot tell the path of the running executable");
  for (const auto& scheme : schemes) {
    const std::wstring base = L"Software\\Classes\\" + win32::to_wide(scheme);
    RegKey root;
    if (auto s = root.create(HKEY_CURRENT_USER, base); !s) return s;
    if (auto s = root.set(L"", L"URL:" + win32::to_wide(scheme)); !s) return s;
    // The presence of this value marks the key as a URL scheme; its text stays empty.
    if (auto s = root.set(L"URL Protocol", L""); !s) return s;
    RegKey command;
    // Creates the missing keys between, shell and open, in the same call.
    if (auto s = command.create(HKEY_CURRENT_USER, base + L"\\shell\\open\\command"); !s) return s;
    if (auto s = command.set(L"", scheme_open_command(*exe)); !s) return s;
  }
  return ok();
}

}  // namespace zorvan
