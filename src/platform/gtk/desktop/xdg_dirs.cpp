/*
 * Resolves two locations without creating anything: the application's folder under the user's data
 * directory and the running program's file.
 */
#include "platform/gtk/desktop/xdg_dirs.h"

#include <glib.h>

#include <system_error>

namespace zorvan {

std::optional<std::filesystem::path> XdgDataDirs::app_data_dir(std::string_view identifier) const {
  const char* base = g_get_user_data_dir();
  // An empty identifier would name the shared base directory itself.
  if (base == nullptr || *base == '\0' || identifier.empty()) return std::nullopt;
  return std::filesystem::path(base) / std::string(identifier);
}

std::optional<std::filesystem::path> executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || path.empty()) return std::nullopt;
  return path;
}

}  // namespace zorvan
