/*
 * Reads desktop entries with GLib's key-file parser to answer two questions: which installed entry
 * starts a given executable, and whether a file is a hidden scheme handler. Both go through load,
 * whose null result stands for an unreadable, malformed or group-less file, so they test it before
 * reading a key. Nothing is kept between calls, and failures come back as none or false, without a
 * reason.
 */
#include "platform/gtk/desktop/installed_entry.h"

#include <glib.h>

#include <algorithm>
#include <memory>
#include <system_error>

namespace zorvan {

namespace {

constexpr const char* GROUP = "Desktop Entry";

struct KeyFileFree {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileFree>;

KeyFile load(const std::filesystem::path& path) {
  KeyFile file(g_key_file_new());
  if (!g_key_file_load_from_file(file.get(), path.c_str(), G_KEY_FILE_NONE, nullptr)) return nullptr;
  if (!g_key_file_has_group(file.get(), GROUP)) return nullptr;
  return file;
}

// A missing key and one that is not a boolean both count as false, since GLib returns FALSE along
// with the error, which is only freed here.
bool flag(GKeyFile* file, const char* key) {
  GError* error = nullptr;
  bool value = g_key_file_get_boolean(file, GROUP, key, &error);
  g_clear_error(&error);
  return value;
}

// The program an Exec line starts, as a path: absolute as written, or the
// name looked up on PATH.
std::optional<std::filesystem::path> exec_program(GKeyFile* file) {
  gchar* exec = g_key_file_get_string(file, GROUP, "Exec", nullptr);
  if (exec == nullptr) return std::nullopt;
  int argc = 0;
  gchar** argv = nullptr;
  // Splits by shell quoting, so "/opt/my app/run" %u yields /opt/my app/run as argv[0]; an empty
  // or badly quoted line fails.
  bool parsed = g_shell_parse_argv(exec, &argc, &argv, nullptr);
  g_free(exec);
  if (!parsed) return std::nullopt;
  std::optional<std::filesystem::path> program;
  if (argc > 0) {
    if (g_path_is_absolute(argv[0])) {
      program = argv[0];
    } else if (gchar* found = g_find_program_in_path(argv[0])) {
      program = found;
      g_free(found);
    }
  }
  g_strfreev(argv);
  return program;
}

}  // namespace

std::vector<std::filesystem::path> system_data_dirs() {
  std::vector<std::filesystem::path> dirs;
  for (const gchar* const* dir = g_get_system_data_dirs(); dir != nullptr && *dir != nullptr; ++dir) {
    if (**dir != '\0') dirs.emplace_back(*dir);
  }
  return dirs;
}

std::optional<std::filesystem::path> installed_entry_for(const std::vector<std::filesystem::path>& data_dirs,
                                                         std::string_view desktop_id,
                                                         const std::filesystem::path& executable) {
  for (const auto& dir : data_dirs) {
    auto path = dir / "applications" / std::string(desktop_id);
    std::error_code error;
    // A path that cannot be examined counts as absent and the search moves on, whereas an entry
    // that exists but fails a later check ends it.
    if (!std::filesystem::exists(path, error)) continue;
    // The first directory holding the entry decides, as for every reader of
    // desktop entries.
    auto file = load(path);
    if (!file || flag(file.get(), "Hidden")) return std::nullopt;
    auto program = exec_program(file.get());
    if (!program || !std::filesystem::equivalent(*program, executable, error) || error) return std::nullopt;
    return path;
  }
  return std::nullopt;
}

bool is_user_scheme_entry(const std::filesystem::path& file, const std::vector<std::string>& schemes) {
  auto entry = load(file);
  if (!entry || !flag(entry.get(), "NoDisplay")) return false;
  gchar* type = g_key_file_get_string(entry.get(), GROUP, "Type", nullptr);
  bool application = type != nullptr && std::string_view(type) == "Application";
  g_free(type);
  if (!application) return false;
  gsize count = 0;
  gchar** types = g_key_file_get_string_list(entry.get(), GROUP, "MimeType", &count, nullptr);
  std::vector<std::string> handled(types, types + (types ? count : 0));
  g_strfreev(types);
  // all_of is true for an empty list, so without the first test a hidden application entry would
  // pass for no schemes at all.
  return !schemes.empty() && std::ranges::all_of(schemes, [&](const std::string& scheme) {
    return std::ranges::find(handled, "x-scheme-handler/" + scheme) != handled.end();
  });
}

}  // namespace zorvan
