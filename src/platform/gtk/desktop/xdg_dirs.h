// The per-application data directory under the user's XDG data directory.
#pragma once

#include "platform/services.h"

namespace zorvan {

class XdgDataDirs final : public DataDirs {
 public:
  // $XDG_DATA_HOME (by default ~/.local/share) joined with identifier.
  std::optional<std::filesystem::path> app_data_dir(std::string_view identifier) const override;
};

// The path of the running executable, from /proc/self/exe; none when unreadable.
std::optional<std::filesystem::path> executable_path();

}  // namespace zorvan
