#include "popout/store.h"

#include <cmath>

#include "data_file_saves.h"
#include "json_file.h"

namespace zorvan {

std::optional<std::filesystem::path> popouts_path(App& app) {
  auto dir = app.data_dir();
  if (!dir) return std::nullopt;
  return *dir / POPOUTS_FILE_NAME;
}

PopoutStore load_popouts(App& app) {
  auto path = popouts_path(app);
  if (!path) return Json::object();
  // A save not yet on the disk is the store's newest content.
  auto read = read_data_file(*path);
  if (read.state != JsonFileRead::State::value || !read.value.is_object()) return Json::object();
  return std::move(read.value);
}

void save_popouts(App& app, const PopoutStore& store) {
  auto path = popouts_path(app);
  if (!path) return;
  // A store that is not an object cannot come from load_popouts; write "{}"
  // rather than a file the next load would throw away anyway.
  // A file that held no store is kept aside before it is replaced. The
  // write happens on the writer thread; loads see the new content at once.
  save_data_file_later(*path, store.is_object() ? dump_compact(store) : std::string("{}"),
                       [](const Json& held) { return held.is_object(); });
}

bool is_valid_popout_key(std::string_view key) {
  if (key.empty() || key.size() > POPOUT_KEY_MAX) return false;
  for (char c : key) {
    bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

std::string popout_label(std::string_view key) {
  std::string label(POPOUT_LABEL_PREFIX);
  label += key;
  return label;
}

std::unique_lock<std::recursive_mutex> lock_popout_store() {
  static std::recursive_mutex store_mutex;
  return std::unique_lock(store_mutex);
}

Json popout_number(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

}  // namespace zorvan
