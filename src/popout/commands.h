// The five pop-out commands and the restore that also runs at launch.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "platform/app.h"
#include "platform/types.h"
#include "popout/restore.h"

namespace zorvan {

inline constexpr std::size_t POPOUT_TITLE_MAX = 120;  // Unicode scalar values

struct OpenPopoutArgs {
  std::string key;
  std::string path;
  std::string title;
  std::optional<double> w;
  std::optional<double> h;
  std::optional<bool> on_top;
};

// Stores the pop-out's record, then creates or brings forward its window.
// Answers null; fails with "bad key", the refusal text or the platform's text.
// Runs on a worker thread.
Result<Json> open_popout(App& app, const OpenPopoutArgs& args);

// Removes the pop-out (every stored one for "*") and destroys its window.
// Answers null; never fails.
Result<Json> close_popout(App& app, const std::string& key);

// One summary per stored pop-out, in key order: "key", "onTop", "open",
// "path", "title".
Result<Json> list_popouts(App& app);

// Answers, through done, the number of stored pop-outs that now have a
// window, once every one of them is ready or has failed. Loop thread.
void restore_popouts(App& app, std::function<void(Result<Json>)> done);

// Pins or unpins the pop-out's window and records the choice. Answers the
// boolean applied; fails with "no such window" or the platform's text.
Result<Json> set_popout_on_top(App& app, const std::string& key, bool on_top);

// The first max scalar values of UTF-8 text (the whole text when shorter).
std::string truncate_scalars(std::string_view text, std::size_t max);

}  // namespace zorvan
