/*
 * Keeps a downloaded installer and its JSON record in one folder. The object holds only the folder
 * path, so each query reads the record from disk again and the files are the whole state. A
 * download is checked, moved to its versioned name and only then recorded; prune later removes
 * what no usable record of a newer version accounts for. The record's version is what leads to the
 * installer, whose file name is derived from it.
 */
#include "update/update_store.h"

#include <system_error>

#include "json_file.h"

namespace zorvan::update {

namespace {

constexpr std::string_view INSTALLER_PREFIX = "zorvan-exchange-";
constexpr std::string_view INSTALLER_SUFFIX = "-setup.exe";

}  // namespace

// The version and digest are written in the forms parse_version and parse_sha256_hex accept, so
// parse_waiting_record can read the text back.
std::string waiting_record_text(const WaitingUpdate& waiting) {
  Json record = {{"version", to_string(waiting.version)},
                 {"size", waiting.size},
                 {"sha256", to_hex(waiting.sha256)},
                 {"notified", waiting.notified}};
  return dump_compact(record);
}

Result<WaitingUpdate> parse_waiting_record(std::string_view text) {
  const auto json = parse_json_strict(text);
  if (!json || !json->is_object()) return fail("the record of the waiting update is not a JSON object");
  WaitingUpdate waiting;
  const auto version = json->find("version");
  if (version == json->end() || !version->is_string()) return fail("the record names no version");
  auto parsed = parse_version(version->get<std::string>());
  if (!parsed) return fail("the record's version: " + parsed.error());
  waiting.version = *parsed;
  const auto size = json->find("size");
  if (size == json->end() || !size->is_number_unsigned()) return fail("the record names no size");
  waiting.size = size->get<std::uint64_t>();
  const auto sha = json->find("sha256");
  if (sha == json->end() || !sha->is_string()) return fail("the record names no SHA-256");
  const auto digest = parse_sha256_hex(sha->get<std::string>());
  if (!digest) return fail("the record's SHA-256 is not 64 lowercase hex digits");
  waiting.sha256 = *digest;
  const auto notified = json->find("notified");
  // Unlike the other members this one is optional: if it is missing or not a boolean, the update
  // counts as not yet announced and the record stays usable.
  waiting.notified = notified != json->end() && notified->is_boolean() && notified->get<bool>();
  return waiting;
}

std::filesystem::path UpdateStore::installer_path(const Version& version) const {
  return folder_ / (std::string(INSTALLER_PREFIX) + to_string(version) + std::string(INSTALLER_SUFFIX));
}

// An unreadable file and a malformed record both give none. Only the record is examined; whether
// the installer file exists is not looked at.
std::optional<WaitingUpdate> UpdateStore::waiting() const {
  const auto text = read_file(record_path());
  if (!text) return std::nullopt;
  auto record = parse_waiting_record(*text);
  if (!record) return std::nullopt;
  return *record;
}

Status UpdateStore::prepare() const {
  std::error_code error;
  std::filesystem::create_directories(folder_, error);
  if (error) return fail("cannot make the update folder " + folder_.string() + ": " + error.message());
  return ok();
}

Status UpdateStore::keep_download(const UpdateManifest& manifest, const InstallerDigest& digest) const {
  std::error_code error;
  const auto download = download_path();
  // The size comes from the file on disk and is compared with the manifest's before digest is
  // called.
  const auto size = std::filesystem::file_size(download, error);
  Status checked =
      error ? Status(fail("the download cannot be read: " + error.message())) : check_installer(manifest, size, digest);
  if (!checked) {
    std::filesystem::remove(download, error);
    return checked;
  }
  // What waited before goes first: its record must never name the new file.
  drop_waiting();
  const auto target = installer_path(manifest.version);
  std::filesystem::rename(download, target, error);
  if (error) {
    std::filesystem::remove(download, error);
    return fail("cannot move the installer into place: " + error.message());
  }
  // A new record starts as not notified, even when the same version was waiting and announced
  // before.
  WaitingUpdate waiting{manifest.version, manifest.installer_size, manifest.installer_sha256, false};
  if (auto written = write_file_atomic(record_path(), waiting_record_text(waiting)); !written) {
    // An installer without a record would never be found by waiting(), so it is taken away again.
    std::filesystem::remove(target, error);
    return fail("cannot write the record of the waiting update: " + written.error());
  }
  return ok();
}

Status UpdateStore::mark_notified(const Version& version) const {
  // Reading the record afresh keeps a late call for 0.6.0 from marking 0.7.0 as announced when
  // that has replaced it.
  auto waiting = this->waiting();
  if (!waiting || waiting->version != version) return fail("version " + to_string(version) + " no longer waits");
  waiting->notified = true;
  return write_file_atomic(record_path(), waiting_record_text(*waiting));
}

void UpdateStore::prune(const Version& running) const {
  std::error_code error;
  std::filesystem::remove(download_path(), error);
  const auto waiting = this->waiting();
  if (!waiting || waiting->version <= running) {
    std::filesystem::remove(record_path(), error);
  }
  // With 0.6.0 running, a waiting 0.7.0 keeps its installer, while a waiting 0.6.0 leaves this
  // path empty. An empty path equals no directory entry, so every installer found is then removed.
  const auto kept = waiting && running < waiting->version ? installer_path(waiting->version) : std::filesystem::path();
  // Entry paths are formed from folder_ and the file name, just as installer_path does it, so they
  // compare equal to kept.
  for (std::filesystem::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
    const auto name = it->path().filename().string();
    const bool installer = name.starts_with(INSTALLER_PREFIX) && name.ends_with(INSTALLER_SUFFIX);
    const bool temporary = name.starts_with("waiting.json.tmp-");
    if ((installer && it->path() != kept) || temporary) {
      // A separate error code keeps one file that cannot be deleted from ending the loop, which
      // stops when error is set.
      std::error_code ignored;
      std::filesystem::remove(it->path(), ignored);
    }
  }
}

void UpdateStore::drop_waiting() const {
  std::error_code error;
  // The installer goes before the record, because its name can only be worked out from the version
  // recorded there.
  if (const auto waiting = this->waiting()) std::filesystem::remove(installer_path(waiting->version), error);
  std::filesystem::remove(record_path(), error);
}

}  // namespace zorvan::update
