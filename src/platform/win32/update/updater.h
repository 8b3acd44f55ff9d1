// The shell's update checks on Windows: a thread of their own that looks at
// the signed manifest shortly after the start and then every few hours,
// fetches and keeps a newer installer (update_store.h) and has the loop tell
// the trader once per version. A check that fails changes nothing and waits
// for the next. Checks are made off the loop; the loop only shows the notice.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/services.h"
#include "platform/types.h"
#include "platform/win32/update/update_notice.h"
#include "platform/win32/update/winhttp_fetch.h"
#include "update/update_settings.h"
#include "update/update_store.h"
#include "update/version.h"

namespace zorvan::win32 {

struct UpdaterOptions {
  update::UpdateSettings settings;
  update::Version running;
  std::filesystem::path folder;  // where the installer waits
  std::chrono::milliseconds first_delay{std::chrono::seconds(30)};
  std::chrono::milliseconds interval{std::chrono::hours(4)};
  FetchLimits limits;
  bool allow_loopback_http = false;
};

// The options for settings: none when there are none (or they are
// unusable), the administrators turned updates off (update_policy.h) or the
// user's local data folder is unknown.
std::optional<UpdaterOptions> updater_options(const Result<std::optional<update::UpdateSettings>>& settings);
// This build's: updater_options(update::update_settings()).
std::optional<UpdaterOptions> release_updater_options();

// One whole check: manifest, signature, decision, download, keep. Success
// when nothing was wrong (nothing newer, or a newer installer now waits);
// offered is set to the version that waits. Worker thread.
Status check_for_update(const UpdaterOptions& options, const update::UpdateStore& store, FetchCancel& cancel);

class Updater {
 public:
  // Starts the checks; the loop shows the notice.
  Updater(UpdaterOptions options, EventLoop& loop);
  // Ends a check under way and the thread. Loop thread.
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

 private:
  void run();
  void notify_if_untold();

  const UpdaterOptions options_;
  const update::UpdateStore store_;
  EventLoop& loop_;
  UpdateNotice notice_;  // loop thread only
  std::mutex mutex_;     // guards stopping_, cancel_ and the store's record
  std::condition_variable wake_;
  bool stopping_ = false;
  std::optional<FetchCancel> cancel_;
  std::thread thread_;
};

}  // namespace zorvan::win32
