/*
 * Runs the update checks on a worker thread and leaves the notice to the event loop. run sleeps on
 * wake_ until the next check is due or the destructor stops it; check_for_update then fetches the
 * manifest and its signature, has them judged, and downloads an installer only for a version not
 * yet waiting. What passes between the threads is stopping_ and cancel_, both under mutex_, and
 * the closure posted for the notice.
 */
#include "platform/win32/update/updater.h"

#include <cstdio>

#include "config.h"
#include "platform/win32/desktop/known_folders.h"
#include "platform/win32/update/manifest_signature.h"
#include "platform/win32/update/update_policy.h"
#include "update/acceptance.h"

namespace zorvan::win32 {

namespace {

void report(const std::string& text) { std::fprintf(stderr, "update: %s\n", text.c_str()); }

}  // namespace

std::optional<UpdaterOptions> release_updater_options() { return updater_options(update::update_settings()); }

std::optional<UpdaterOptions> updater_options(const Result<std::optional<update::UpdateSettings>>& settings) {
  // Two cases: the settings could not be read, or they were read and there are none.
  if (!settings || !*settings) return std::nullopt;
  if (updates_disabled_by_policy()) return std::nullopt;
  const auto local = web_view_data_dir(APP_IDENTIFIER);
  const auto running = update::parse_version(APP_VERSION);
  if (!local || !running) return std::nullopt;
  UpdaterOptions options;
  options.settings = **settings;
  options.running = *running;
  options.folder = *local / L"Updates";
  options.allow_loopback_http = is_test_build();
  return options;
}

Status check_for_update(const UpdaterOptions& options, const update::UpdateStore& store, FetchCancel& cancel) {
  // One byte over the limits, so that an oversized answer reaches the
  // decision, which names it.
  auto manifest = fetch_bytes(options.settings.manifest_url, update::MAX_MANIFEST_BYTES + 1, options.limits, cancel);
  if (!manifest) return fail("the update manifest: " + manifest.error());
  auto signature =
      fetch_bytes(options.settings.manifest_url + ".sig", update::SIGNATURE_BYTES + 1, options.limits, cancel);
  if (!signature) return fail("the update manifest's signature: " + signature.error());
  const auto* signature_bytes = reinterpret_cast<const std::uint8_t*>(signature->data());
  const auto check = update::check_update_manifest(
      *manifest, std::span(signature_bytes, signature->size()), options.running,
      manifest_signature_verifier(options.settings.public_key), options.allow_loopback_http);
  if (check.outcome == update::UpdateCheck::Outcome::dropped) return fail(check.error);
  if (check.outcome == update::UpdateCheck::Outcome::current) return ok();
  // Reached only when the outcome is neither dropped nor current, which is when an offer is taken
  // to be present.
  const auto& offer = *check.offer;
  // With 0.6.0 waiting, the same offer four hours later ends here without a download; an offer of
  // 0.7.0 goes on.
  if (const auto waiting = store.waiting(); waiting && waiting->version == offer.version) return ok();
  if (auto prepared = store.prepare(); !prepared) return prepared;
  if (auto fetched =
          fetch_to_file(offer.installer_url, store.download_path(), offer.installer_size, options.limits, cancel);
      !fetched) {
    return fail("the installer: " + fetched.error());
  }
  const auto download = store.download_path();
  // The digest is taken from the file as it reads back from disk, not from the bytes as they
  // arrived.
  return store.keep_download(offer, [&] { return sha256_of_file(download); });
}

Updater::Updater(UpdaterOptions options, EventLoop& loop)
    : options_(std::move(options)), store_(options_.folder), loop_(loop) {
  thread_ = std::thread([this] { run(); });
}

Updater::~Updater() {
  {
    // The lock is given up before the join, since run needs it to wake and to finish its round.
    std::lock_guard lock(mutex_);
    stopping_ = true;
    if (cancel_) cancel_->cancel();
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Updater::run() {
  // What an earlier run left (an applied installer, a cut download) is
  // tidied here, off the loop, before the first check can look at it.
  store_.prune(options_.running);
  auto next = std::chrono::steady_clock::now() + options_.first_delay;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      // The predicate keeps a chance wake-up from starting a check early, and ends the wait at
      // once if stopping_ was set before it began.
      wake_.wait_until(lock, next, [this] { return stopping_; });
      if (stopping_) return;
      // Made under the same lock as the test of stopping_: the destructor either finds a cancel_
      // to cancel or has set stopping_ in time for the test above.
      cancel_.emplace();
    }
    // Counted from the start of the check, so a slow download does not push later checks back.
    next = std::chrono::steady_clock::now() + options_.interval;
    if (auto checked = check_for_update(options_, store_, *cancel_); !checked) {
      report(checked.error());
    } else if (const auto waiting = store_.waiting(); waiting && !waiting->notified) {
      loop_.post([this] { notify_if_untold(); });
    }
    // Locked, as the destructor may be calling cancel on this very object.
    std::lock_guard lock(mutex_);
    cancel_.reset();
  }
}

void Updater::notify_if_untold() {
  // Asked again on the loop, because the record may have changed since the closure was posted.
  const auto waiting = store_.waiting();
  if (!waiting || waiting->notified) return;
  // Told once: a system that shows nothing is not asked again for this version.
  if (auto shown = notice_.show(update::to_string(waiting->version)); !shown) report(shown.error());
  if (auto marked = store_.mark_notified(waiting->version); !marked)
    report("cannot record the notice: " + marked.error());
}

}  // namespace zorvan::win32
