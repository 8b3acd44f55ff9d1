// The per-application data directory under the user's XDG data directory.
#pragma once

#include <mutex>
#include <string>

#include "platform/services.h"

namespace zorvan {

class XdgDataDirs final : public DataDirs {
 public:
  // $XDG_DATA_HOME (by default ~/.local/share) joined with identifier.
  std::optional<std::filesystem::path> app_data_dir(std::string_view identifier) const override;

 private:
  // GLib reads the user's data directory once for the whole process, so the
  // joined path of the last identifier asked for is kept rather than made
  // again for every read of a data file.
  mutable std::mutex mutex_;
  mutable std::string identifier_;
  mutable std::optional<std::filesystem::path> dir_;
};

// The path of the running executable, from /proc/self/exe; none when unreadable.
std::optional<std::filesystem::path> executable_path();

}  // namespace zorvan
