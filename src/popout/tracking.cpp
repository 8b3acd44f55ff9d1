#include "popout/tracking.h"

#include "popout/store.h"

namespace zorvan {

void track_popout_window_event(App& app, const std::string& label, WindowEventKind kind) {
  if (!label.starts_with(POPOUT_LABEL_PREFIX)) return;
  const std::string key = label.substr(POPOUT_LABEL_PREFIX.size());

  if (kind == WindowEventKind::moved || kind == WindowEventKind::resized) {
    // The geometry is read before the store is locked, so no window
    // operation ever runs while the lock is held.
    WindowService& windows = app.windows();
    double scale = windows.scale_factor(label).value_or(1.0);
    auto position = windows.outer_position(label);
    auto size = windows.inner_size(label);

    auto lock = lock_popout_store();
    PopoutStore store = load_popouts(app);
    auto found = store.find(key);
    if (found == store.end() || !found->is_object()) return;
    Json& record = *found;
    if (position) {
      record["x"] = popout_number(position->x / scale);
      record["y"] = popout_number(position->y / scale);
    }
    if (size) {
      record["w"] = popout_number(size->width / scale);
      record["h"] = popout_number(size->height / scale);
    }
    save_popouts(app, store);
  } else if (kind == WindowEventKind::close_requested) {
    auto lock = lock_popout_store();
    PopoutStore store = load_popouts(app);
    store.erase(key);
    save_popouts(app, store);
  }
}

}  // namespace zorvan
