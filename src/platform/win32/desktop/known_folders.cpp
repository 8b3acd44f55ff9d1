/*
 * Asks the shell for the user's roaming and local application data folders and joins the
 * identifier to them as a subfolder, and finds the running executable's path. An empty identifier
 * gives none, so the shared base folder itself is never handed out. Paths are only composed here;
 * no per-application folder is created.
 */
#include "platform/win32/desktop/known_folders.h"

#include <windows.h>
// After windows.h, which they rely on.
#include <knownfolders.h>
#include <shlobj.h>

#include <string>

#include "platform/win32/core/text.h"

namespace zorvan {

namespace {

std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
  std::optional<std::filesystem::path> out;
  if (SUCCEEDED(hr) && path != nullptr && *path != L'\0') out = std::filesystem::path(path);
  // Freed on failure too: the shell's buffer is the caller's in either case, and a null pointer is
  // ignored.
  CoTaskMemFree(path);
  return out;
}

}  // namespace

std::optional<std::filesystem::path> roaming_app_data() { return known_folder(FOLDERID_RoamingAppData); }

std::optional<std::filesystem::path> web_view_data_dir(std::string_view identifier) {
  if (identifier.empty()) return std::nullopt;
  auto base = known_folder(FOLDERID_LocalAppData);
  if (!base) return std::nullopt;
  return *base / win32::to_wide(identifier);
}

std::optional<std::filesystem::path> Win32DataDirs::app_data_dir(std::string_view identifier) const {
  if (identifier.empty()) return std::nullopt;
  auto base = roaming_app_data();
  if (!base) return std::nullopt;
  return *base / win32::to_wide(identifier);
}

std::optional<std::filesystem::path> executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::nullopt;
    // A result that fills the buffer was cut short, so only a smaller n is a whole path. The
    // buffer doubles from 260 up to 33280, where the search gives up.
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    if (buffer.size() >= 32768) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace zorvan
