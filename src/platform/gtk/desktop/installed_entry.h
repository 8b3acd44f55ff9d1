// The application's desktop entry as a package installs it, in the system
// data directories. When that entry starts the running executable, the shell
// registers its schemes through it instead of writing an entry of its own for
// the user: a user entry of the same name would take its place and, being
// hidden, take the application out of the menu.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvan {

// The system data directories ($XDG_DATA_DIRS, or GLib's default), in order.
std::vector<std::filesystem::path> system_data_dirs();

// The desktop entry "applications/<desktop_id>" that the first of data_dirs
// holding one provides, when it is shown (not Hidden) and the first word of
// its Exec line names executable: by absolute path or by a name found on
// PATH, compared as files, so links and a merged /bin and /usr/bin agree.
// None otherwise.
std::optional<std::filesystem::path> installed_entry_for(const std::vector<std::filesystem::path>& data_dirs,
                                                         std::string_view desktop_id,
                                                         const std::filesystem::path& executable);

// Whether file is a scheme-handler entry of the kind the shell writes for
// the user: a hidden (NoDisplay) application entry handling every one of the
// schemes.
bool is_user_scheme_entry(const std::filesystem::path& file, const std::vector<std::string>& schemes);

}  // namespace zorvan
