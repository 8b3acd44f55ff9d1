/*
 * Works out the application's data directory and the path of the running executable. Both are only
 * computed: no folder is created here.
 */
#include "platform/gtk/desktop/xdg_dirs.h"

#include <glib.h>

#include <system_error>

namespace zorvan {

std::optional<std::filesystem::path> XdgDataDirs::app_data_dir(std::string_view identifier) const {
  if (identifier.empty()) return std::nullopt;
  std::lock_guard lock(mutex_);
  if (dir_ && identifier_ == identifier) return dir_;
  const char* base = g_get_user_data_dir();
  if (base == nullptr || *base == '\0') return std::nullopt;
  // identifier_ and dir_ change together under the lock, so another thread cannot pair one
  // identifier with another's path.
  identifier_ = identifier;
  dir_ = std::filesystem::path(base) / identifier_;
  return dir_;
}

std::optional<std::filesystem::path> executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || path.empty()) return std::nullopt;
  return path;
}

}  // namespace zorvan
