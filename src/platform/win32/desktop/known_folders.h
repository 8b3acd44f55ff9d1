// The per-application data directory under the user's roaming application
// data folder, and the running executable's own path.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/services.h"

namespace zorvan {

class Win32DataDirs final : public DataDirs {
 public:
  std::optional<std::filesystem::path> app_data_dir(std::string_view identifier) const override;
};

// The known folder RoamingAppData; none when the system cannot tell it.
std::optional<std::filesystem::path> roaming_app_data();
std::optional<std::filesystem::path> executable_path();

// Where the web view keeps its browser data (caches, storage, cookies): the
// per-application folder under the machine's own LocalAppData, which never
// roams with the user's profile to other machines or network shares.
std::optional<std::filesystem::path> web_view_data_dir(std::string_view identifier);

}  // namespace zorvan
