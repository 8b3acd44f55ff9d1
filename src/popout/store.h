// The pop-out store: "popouts.json" in the per-application data directory,
// a JSON object from pop-out key to record. Nothing is cached: every reader
// loads the whole file and every change saves it whole. Saves are written by
// the data files' writer thread (data_file_saves.h): until a save is on the
// disk, loads give its content.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/app.h"
#include "platform/types.h"

namespace zorvan {

// Members ordered by the bytes of the keys; the values are records as loaded.
using PopoutStore = Json;

inline constexpr std::string_view POPOUTS_FILE_NAME = "popouts.json";
inline constexpr std::string_view POPOUT_LABEL_PREFIX = "popout-";
inline constexpr std::size_t POPOUT_KEY_MAX = 80;

// The full path of "popouts.json"; none when the data directory is unknown.
std::optional<std::filesystem::path> popouts_path(App& app);

// Never fails: a missing, unreadable, non-UTF-8, malformed or non-object file
// gives an empty store.
PopoutStore load_popouts(App& app);

// Writes the store compactly, keys in byte order; failures are dropped.
// Queues the write and returns at once (finish_data_file_saves waits for it).
void save_popouts(App& app, const PopoutStore& store);

// 1 to 80 characters, each an ASCII letter, digit, "-" or "_".
bool is_valid_popout_key(std::string_view key);

// "popout-" followed by the key.
std::string popout_label(std::string_view key);

// Held over each whole load-change-save sequence of the store, so that the
// worker running open_popout and the loop thread never interleave. It is
// recursive so that a window event delivered synchronously while the loop
// thread holds it (a backend may emit one while destroying a window) cannot
// deadlock. Never hold it while waiting for the loop.
std::unique_lock<std::recursive_mutex> lock_popout_store();

// A double as the store keeps it: the number when finite, otherwise null.
Json popout_number(double value);

}  // namespace zorvan
