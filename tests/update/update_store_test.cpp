// Where a verified installer waits: keeping a download only when it matches
// its manifest, the record of what waits, and the tidying at start.
#include "update/update_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace zorvan::update {
namespace {

namespace fs = std::filesystem;

Sha256Digest digest_of(char fill) {
  Sha256Digest digest;
  digest.fill(static_cast<std::uint8_t>(fill));
  return digest;
}

// A stand-in for the system's digest of the download: the file's first byte
// repeated, enough to tell a right file from a changed one.
InstallerDigest first_byte_digest(const fs::path& file) {
  // The path is captured by value, because the returned function may run after the argument is
  // gone. The file is opened only when the function is called, so it sees what is on disk at that
  // moment.
  return [file]() -> Result<Sha256Digest> {
    std::ifstream in(file, std::ios::binary);
    char first = 0;
    // Also taken for an empty file, which has no first byte: the digest then fails instead of
    // giving a value.
    if (!in.get(first)) return fail("unreadable");
    return digest_of(first);
  };
}

class UpdateStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so it needs a writable string; afterwards the
    // pattern holds the name of the folder that was created.
    std::string pattern = (fs::temp_directory_path() / "update-store-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }

  // The fill must be the first byte of the matching download: a manifest made with 'A' fits a file
  // that starts with A.
  UpdateManifest manifest(Version version, std::uint64_t size, char fill) {
    UpdateManifest m;
    m.version = version;
    m.installer_url = "https://exchange.zorvan.example/setup.exe";
    m.installer_size = size;
    m.installer_sha256 = digest_of(fill);
    return m;
  }
  void download(const UpdateStore& store, const std::string& bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // store looks at them. Opening it does not create folders, hence the call to prepare() before
    // each use.
    std::ofstream(store.download_path(), std::ios::binary) << bytes;
  }
  fs::path dir;
};

TEST_F(UpdateStoreTest, KeepsOnlyADownloadOfTheStatedSizeAndDigest) {
  const struct {
    const char* name;
    std::string bytes;
    bool kept;
  } cases[] = {
      {"matching", "AAAA", true},
      {"a byte longer", "AAAAA", false},
      {"a byte shorter", "AAA", false},
      {"another digest", "BAAA", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets its own folder; in a shared one, the installer kept by the first row would
    // still be waiting when the later rows expect none.
    const UpdateStore store(dir / c.name);
    ASSERT_TRUE(store.prepare());
    download(store, c.bytes);
    const auto m = manifest({0, 6, 0}, 4, 'A');
    const auto kept = store.keep_download(m, first_byte_digest(store.download_path()));
    EXPECT_EQ(kept.has_value(), c.kept) << (kept ? "" : kept.error());
    EXPECT_FALSE(fs::exists(store.download_path())) << "the download is moved or removed";
    EXPECT_EQ(fs::exists(store.installer_path({0, 6, 0})), c.kept);
    const auto waiting = store.waiting();
    // Has to stop on a mismatch before the record's fields are compared: a refused download must
    // leave no record as well as no installer.
    ASSERT_EQ(waiting.has_value(), c.kept);
    if (waiting) {
      EXPECT_EQ(waiting->version, (Version{0, 6, 0}));
      EXPECT_EQ(waiting->size, 4u);
      EXPECT_EQ(waiting->sha256, digest_of('A'));
      EXPECT_FALSE(waiting->notified);
    }
  }
}

TEST_F(UpdateStoreTest, ANewerDownloadReplacesWhatWaitedAndTheNoticeIsPerVersion) {
  const UpdateStore store(dir);
  ASSERT_TRUE(store.prepare());
  download(store, "AAAA");
  ASSERT_TRUE(store.keep_download(manifest({0, 6, 0}, 4, 'A'), first_byte_digest(store.download_path())));
  // Marked before the second download on purpose, so the later check can show that the mark does
  // not carry over to 0.7.0.
  ASSERT_TRUE(store.mark_notified({0, 6, 0}));
  EXPECT_TRUE(store.waiting()->notified);

  download(store, "BBBBBB");
  ASSERT_TRUE(store.keep_download(manifest({0, 7, 0}, 6, 'B'), first_byte_digest(store.download_path())));
  EXPECT_FALSE(fs::exists(store.installer_path({0, 6, 0})));
  EXPECT_TRUE(fs::exists(store.installer_path({0, 7, 0})));
  EXPECT_EQ(store.waiting()->version, (Version{0, 7, 0}));
  EXPECT_FALSE(store.waiting()->notified) << "a new version is told again";
  // The refusal must also leave the record alone, which the next line checks: a late notice for
  // 0.6.0 must not silence the one for 0.7.0.
  EXPECT_FALSE(store.mark_notified({0, 6, 0})) << "a notice for a version that no longer waits";
  EXPECT_FALSE(store.waiting()->notified);
}

TEST_F(UpdateStoreTest, TheStartRemovesWhatIsNotNewerThanTheRunningVersionAndStrays) {
  const struct {
    const char* name;
    Version running;
    // True only for a running version below the waiting 0.6.0. An equal one means the update has
    // been installed, so its installer is no longer needed.
    bool kept;
  } cases[] = {
      {"older running", {0, 5, 0}, true},
      {"same running (installed)", {0, 6, 0}, false},
      {"newer running", {0, 7, 0}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const UpdateStore store(dir / c.name);
    ASSERT_TRUE(store.prepare());
    download(store, "AAAA");
    ASSERT_TRUE(store.keep_download(manifest({0, 6, 0}, 4, 'A'), first_byte_digest(store.download_path())));
    // Possible only after keep_download has moved the first file away, as both use the same
    // download path. Nothing keeps this second file, so it has to go whatever version is running.
    download(store, "half");                                                  // a run that ended mid-download
    std::ofstream(store.installer_path({0, 4, 0})) << "stray";                // named by no record
    std::ofstream(store.folder() / "waiting.json.tmp-1-1") << "interrupted";  // a record's unfinished write
    store.prune(c.running);
    EXPECT_FALSE(fs::exists(store.download_path()));
    EXPECT_FALSE(fs::exists(store.installer_path({0, 4, 0})));
    EXPECT_FALSE(fs::exists(store.folder() / "waiting.json.tmp-1-1"));
    // Checked after the strays, so the first row shows that pruning removes the leftovers and
    // still spares the installer that the record names.
    EXPECT_EQ(fs::exists(store.installer_path({0, 6, 0})), c.kept);
    EXPECT_EQ(store.waiting().has_value(), c.kept);
  }
}

TEST_F(UpdateStoreTest, AnUnusableRecordTrustsNoInstaller) {
  const UpdateStore store(dir);
  ASSERT_TRUE(store.prepare());
  // An installer with no record written by the store, as if the record had been lost or damaged.
  std::ofstream(store.installer_path({0, 6, 0})) << "AAAA";
  // The last two records carry a digest and differ from a usable one in a single member: a version
  // of two parts, and a negative size. The one before them lacks the digest.
  for (const char* record : {"", "{", "[]", R"({"version":"0.6.0","size":4})",
                             R"({"version":"0.6","size":4,"sha256":")"
                             "4141414141414141414141414141414141414141414141414141414141414141"
                             R"("})",
                             R"({"version":"0.6.0","size":-4,"sha256":")"
                             "4141414141414141414141414141414141414141414141414141414141414141"
                             R"("})"}) {
    SCOPED_TRACE(record);
    // Opening the stream truncates the file, so each record fully replaces the one before.
    std::ofstream(store.record_path()) << record;
    EXPECT_FALSE(store.waiting());
  }
  // The record left by the loop is the one with size -4. Although 0.6.0 is newer than the running
  // 0.5.0, no readable record names the installer, so it is removed like any stray.
  store.prune({0, 5, 0});
  EXPECT_FALSE(fs::exists(store.installer_path({0, 6, 0})));
}

TEST(WaitingRecord, ReadsBackWhatIsWritten) {
  // The size needs more than 32 bits, so a narrower type on either side would change it. The three
  // version numbers all differ, which would reveal swapped parts, and notified is true because a
  // freshly kept update has it false.
  const WaitingUpdate written{{1, 20, 3}, 123456789012ULL, digest_of('\x7f'), true};
  const auto text = waiting_record_text(written);
  const auto read = parse_waiting_record(text);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->version, written.version);
  EXPECT_EQ(read->size, written.size);
  EXPECT_EQ(read->sha256, written.sha256);
  EXPECT_TRUE(read->notified);
}

}  // namespace
}  // namespace zorvan::update
