#include "prefs/prefs.h"

#include "data_file_saves.h"
#include "json_file.h"
#include "platform/app.h"

namespace zorvan {

namespace {
constexpr std::string_view APP_ICON_MEMBER = "appIcon";
}

std::optional<std::filesystem::path> prefs_path(App& app) {
  auto dir = app.data_dir();
  if (!dir) return std::nullopt;
  return *dir / PREFS_FILE_NAME;
}

std::string read_app_icon(App& app) {
  const std::string light = "light";
  auto path = prefs_path(app);
  if (!path) return light;
  // Rejects a byte-order mark, invalid UTF-8 and anything around the value;
  // of duplicate members the last one is kept.
  // A save not yet on the disk is the file's newest content.
  auto read = read_data_file(*path);
  if (read.state != JsonFileRead::State::value || !read.value.is_object()) return light;
  auto member = read.value.find(APP_ICON_MEMBER);
  if (member == read.value.end() || !member->is_string()) return light;
  return member->get_ref<const std::string&>() == "dark" ? "dark" : light;
}

void save_app_icon(App& app, std::string_view variant) {
  auto path = prefs_path(app);
  if (!path) return;
  Json prefs = Json::object();
  prefs[std::string(APP_ICON_MEMBER)] = std::string(variant);
  // A file that held no preferences object is kept aside before it is replaced.
  // The write happens on the writer thread; reads see the new content at once.
  save_data_file_later(*path, dump_compact(prefs), [](const Json& held) { return held.is_object(); });
}

}  // namespace zorvan
