/*
 * Each pop-out exists as a record in the store and as a window labelled from its key, and these
 * functions keep the two in step. Every change loads the whole store under its lock, edits that
 * copy and saves it whole. Opening saves the record before asking for the window, so a failed
 * creation leaves the record stored. Pinning works the other way round: the window must accept the
 * change before it is recorded.
 */
#include "popout/commands.h"

#include "popout/policy.h"
#include "popout/restore.h"
#include "popout/store.h"

namespace zorvan {

std::string truncate_scalars(std::string_view text, std::size_t max) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Each scalar value starts at a byte that is not a continuation byte.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      // The cut falls on a start byte, so no sequence is split: for "éa" (C3 A9 61) and max 1, A9
      // is skipped and the scan stops at i = 2, returning both bytes of "é".
      if (count == max) return std::string(text.substr(0, i));
      ++count;
    }
  }
  return std::string(text);
}

Result<Json> open_popout(App& app, const OpenPopoutArgs& args) {
  if (!is_valid_popout_key(args.key)) return fail("bad key");
  // Checked before the store is touched, so a refused path leaves no record behind.
  if (!resolve_popout_url(app, args.path)) return fail(std::string(POPOUT_REFUSED));

  Json record;
  {
    auto lock = lock_popout_store();
    PopoutStore store = load_popouts(app);
    auto found = store.find(args.key);
    // Editing the existing record keeps members not set here, such as the tracked "x", "y" and
    // "scale".
    record = found != store.end() && found->is_object() ? *found : Json::object();
    record["path"] = args.path;
    record["title"] = truncate_scalars(args.title, POPOUT_TITLE_MAX);
    // A pop-out keeps the size last recorded for it.
    if (!record.contains("w")) {
      // The minimum size is not applied here: a width of 100 is stored as 100, and
      // popout_window_options raises it to 320.
      record["w"] = popout_number(args.w.value_or(POPOUT_DEFAULT_WIDTH));
      record["h"] = popout_number(args.h.value_or(POPOUT_DEFAULT_HEIGHT));
    }
    if (args.on_top) record["onTop"] = *args.on_top;
    store[args.key] = record;
    save_popouts(app, store);
  }
  // The lock is released first: creating the window waits for the loop,
  // which may itself be waiting for the lock to handle a window event.
  auto shown = ensure_popout_window(app, args.key, record);
  if (!shown) return fail(shown.error());
  return Json(nullptr);
}

Result<Json> close_popout(App& app, const std::string& key) {
  auto lock = lock_popout_store();
  PopoutStore store = load_popouts(app);
  WindowService& windows = app.windows();
  auto destroy = [&](const std::string& k) {
    const std::string label = popout_label(k);
    if (windows.exists(label)) (void)windows.destroy(label);
  };
  if (key == "*") {
    for (const auto& [k, value] : store.items()) destroy(k);
    store = Json::object();
  } else {
    store.erase(key);
    destroy(key);
  }
  // Saved after the windows are destroyed, so this copy replaces whatever an event handler saved
  // on this thread meanwhile.
  save_popouts(app, store);
  return Json(nullptr);
}

Result<Json> list_popouts(App& app) {
  PopoutStore store;
  {
    auto lock = lock_popout_store();
    store = load_popouts(app);
  }
  WindowService& windows = app.windows();
  Json list = Json::array();
  for (const auto& [key, record] : store.items()) {
    auto member = [&](const char* name) -> Json {
      // A damaged record is still listed, with null members.
      if (!record.is_object()) return nullptr;
      auto it = record.find(name);
      return it == record.end() ? Json(nullptr) : *it;
    };
    Json summary = Json::object();
    summary["key"] = key;
    summary["onTop"] = member("onTop");
    summary["open"] = windows.exists(popout_label(key));
    summary["path"] = member("path");
    summary["title"] = member("title");
    list.push_back(std::move(summary));
  }
  return list;
}

void restore_popouts(App& app, std::function<void(Result<Json>)> done) {
  restore_all_popouts(app, [done = std::move(done)](std::size_t count) { done(Json(count)); });
}

Result<Json> set_popout_on_top(App& app, const std::string& key, bool on_top) {
  const std::string label = popout_label(key);
  WindowService& windows = app.windows();
  if (!windows.exists(label)) return fail("no such window");
  if (auto applied = windows.set_always_on_top(label, on_top); !applied) return fail(applied.error());
  {
    auto lock = lock_popout_store();
    PopoutStore store = load_popouts(app);
    auto found = store.find(key);
    // A window without a record stays pinned, but no record is created for it.
    if (found != store.end() && found->is_object()) (*found)["onTop"] = on_top;
    save_popouts(app, store);
  }
  return Json(on_top);
}

}  // namespace zorvan
