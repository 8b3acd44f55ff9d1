// The preferences file, prefs.json in the per-application data directory. It
// holds one member, "appIcon". Nothing is cached: every read goes to the file
// (or to a save of it still queued for the writer thread) and every save
// replaces it whole.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zorvan {

class App;

inline constexpr std::string_view PREFS_FILE_NAME = "prefs.json";

// The full path of prefs.json; none when the data directory is unresolvable.
std::optional<std::filesystem::path> prefs_path(App& app);

// The saved icon variant, "light" or "dark". Anything missing, unreadable or
// not exactly "dark" reads as "light".
std::string read_app_icon(App& app);

// Replaces the file with {"appIcon":<variant>}; failures are ignored. The
// write is queued (data_file_saves.h); read_app_icon sees it at once.
void save_app_icon(App& app, std::string_view variant);

}  // namespace zorvan
