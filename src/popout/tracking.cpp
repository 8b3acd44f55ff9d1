#include "popout/tracking.h"

#include <optional>

#include "popout/store.h"

namespace zorvan {

namespace {

// One event for a pop-out, with the geometry read for a move or a resize.
struct Change {
  std::string key;
  bool close = false;
  double scale = 1.0;
  Result<PhysicalPosition> position = fail("not read");
  Result<PhysicalSize> size = fail("not read");
};

// True when the store changed: a move of a window whose record is gone
// changes nothing; a close request counts even when the key was not there.
bool apply(PopoutStore& store, const Change& change) {
  if (change.close) {
    store.erase(change.key);
    return true;
  }
  auto found = store.find(change.key);
  if (found == store.end() || !found->is_object()) return false;
  record_popout_geometry(*found, change.scale, change.position, change.size);
  return true;
}

}  // namespace

void record_popout_geometry(Json& record, double scale, const Result<PhysicalPosition>& position,
                            const Result<PhysicalSize>& size) {
  if (position) {
    record["x"] = popout_number(position->x / scale);
    record["y"] = popout_number(position->y / scale);
    // Logical places of monitors of different scales overlap; with the
    // scale, "x" and "y" give back the physical corner, and so the monitor.
    record["scale"] = popout_number(scale);
  }
  if (size) {
    record["w"] = popout_number(size->width / scale);
    record["h"] = popout_number(size->height / scale);
  }
}

void track_popout_window_event(App& app, const std::string& label, WindowEventKind kind) {
  track_popout_window_events(app, {WindowEvent{label, kind}});
}

void track_popout_window_events(App& app, const std::vector<WindowEvent>& events) {
  // The geometry is read before the store is locked, so no window operation
  // ever runs while the lock is held.
  std::vector<Change> changes;
  for (const auto& event : events) {
    if (!event.label.starts_with(POPOUT_LABEL_PREFIX)) continue;
    Change change;
    change.key = event.label.substr(POPOUT_LABEL_PREFIX.size());
    if (event.kind == WindowEventKind::moved || event.kind == WindowEventKind::resized) {
      WindowService& windows = app.windows();
      change.scale = windows.scale_factor(event.label).value_or(1.0);
      change.position = windows.outer_position(event.label);
      change.size = windows.inner_size(event.label);
    } else if (event.kind == WindowEventKind::close_requested) {
      change.close = true;
    } else {
      continue;
    }
    changes.push_back(std::move(change));
  }
  if (changes.empty()) return;

  auto lock = lock_popout_store();
  PopoutStore store = load_popouts(app);
  bool changed = false;
  for (const auto& change : changes) changed = apply(store, change) || changed;
  if (changed) save_popouts(app, store);
}

}  // namespace zorvan
