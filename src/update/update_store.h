// Where a verified installer waits until the shell ends: a folder of the
// user's own (on Windows under the machine's LocalAppData), holding at most
// one installer and a small record of what it is.
//
//   <folder>/waiting.json          {"notified":false,"sha256":"…","size":N,"version":"0.6.0"}
//   <folder>/zorvan-exchange-<version>-setup.exe
//
// A download is written to a temporary name first; only an installer whose
// size and SHA-256 match the manifest is renamed into place, and the record is
// written after it, so a record never names an installer that is not whole.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/types.h"
#include "update/installer_check.h"
#include "update/manifest.h"
#include "update/version.h"

namespace zorvan::update {

// What waits to be installed.
struct WaitingUpdate {
  Version version;
  std::uint64_t size = 0;
  Sha256Digest sha256{};
  bool notified = false;  // the trader has been told it will be used at the next start
};

std::string waiting_record_text(const WaitingUpdate& waiting);
Result<WaitingUpdate> parse_waiting_record(std::string_view text);

class UpdateStore {
 public:
  explicit UpdateStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path record_path() const { return folder_ / "waiting.json"; }
  std::filesystem::path installer_path(const Version& version) const;
  // Where a download is written before it is checked.
  std::filesystem::path download_path() const { return folder_ / "download.partial"; }

  // The record of what waits; none when nothing does or the record is
  // unusable (its installer is then not trusted: see prune).
  std::optional<WaitingUpdate> waiting() const;

  // Makes the folder (private to the user where the system allows).
  Status prepare() const;

  // Checks the finished download at download_path() against manifest (size,
  // then digest of that file) and moves it into place with its record,
  // replacing whatever waited before. On any failure the download is removed
  // and nothing else changes.
  Status keep_download(const UpdateManifest& manifest, const InstallerDigest& digest) const;

  // Records that the trader has been told that version waits; fails when
  // another version waits by now.
  Status mark_notified(const Version& version) const;

  // Tidies the folder at start: drops a download left by an earlier run,
  // and the waiting installer when it is not newer than running (it has been
  // installed, or is older than what runs) or its record is unusable; any
  // installer the record does not name goes too.
  void prune(const Version& running) const;

  // Removes the waiting installer and its record.
  void drop_waiting() const;

 private:
  std::filesystem::path folder_;
};

}  // namespace zorvan::update
