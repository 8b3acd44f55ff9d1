// Data file saves written off the caller's thread: the order on the disk, the
// newest content for readers, and what is queued when the process ends.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "data_file_saves.h"
#include "fixture.h"
#include "json_file.h"

namespace zorvan::testing {
namespace {

std::string numbered(int n) { return R"({"n":)" + std::to_string(n) + "}"; }

// A content of a megabyte: each write of it takes a while.
std::string padded(int n) { return R"({"n":)" + std::to_string(n) + R"(,"pad":")" + std::string(1 << 20, 'x') + "\"}"; }

bool is_object(const Json& value) { return value.is_object(); }

// A reader on another thread sees every state of the file while a storm of
// saves is written: each whole, never older than one it saw before.
TEST(DataFileSaves, TheFileOnlyMovesForwardAndEndsAtTheNewest) {
  TempDir dir;
  const auto path = dir.path() / "new folder" / "store.json";
  const auto other = dir.path() / "other.json";
  constexpr int kSaves = 400;

  std::atomic<bool> done{false};
  std::vector<int> seen;
  int unreadable = 0;
  std::thread watcher([&] {
    while (!done) {
      auto text = read_file(path);
      if (!text) continue;  // not there yet
      auto value = parse_json_strict(*text);
      if (!value || !value->contains("n")) {
        ++unreadable;
        continue;
      }
      seen.push_back((*value)["n"].get<int>());
      // A reader lets go of the file between its reads. Wine refuses to
      // rename over a file that is open, even to a reader sharing deletion,
      // so a reader that never lets go would make every replacement wait.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  for (int n = 0; n < kSaves; ++n) {
    save_data_file_later(path, numbered(n), is_object);
    if (n % 7 == 0) save_data_file_later(other, numbered(-n), is_object);
    // A reader gets the newest content at once: queued or being written, or
    // already on the disk.
    if (auto pending = pending_data_file(path)) {
      EXPECT_EQ(*pending, numbered(n));
    } else {
      EXPECT_EQ(read_file(path), numbered(n));
    }
  }
  finish_data_file_saves();
  done = true;
  watcher.join();

  EXPECT_EQ(pending_data_file(path), std::nullopt);
  EXPECT_EQ(read_file(path), numbered(kSaves - 1));
  EXPECT_EQ(read_file(other), numbered(-(kSaves - 1) / 7 * 7));
  EXPECT_EQ(unreadable, 0);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

// Sets the variable; the empty value removes it.
void set_environment(const char* name, const std::string& value) {
#ifdef _WIN32
  (void)_putenv_s(name, value.c_str());
#else
  if (value.empty()) {
    (void)unsetenv(name);
  } else {
    (void)setenv(name, value.c_str(), 1);
  }
#endif
}

// A process that ends by exit() right after its saves leaves the newest on the
// disk. The saving process is a fresh run of this test (a forked one would
// lack the writer thread); it finds the folder in its environment.
TEST(DataFileSavesDeathTest, AProcessThatExitsWritesWhatIsQueuedFirst) {
#ifdef _WIN32
  GTEST_SKIP() << "the saving process is this program run again, which never ends under Wine";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr const char* kFolder = "ZORVAN_SAVES_TEST_FOLDER";
  std::optional<TempDir> own;
  std::filesystem::path folder;
  if (const char* given = std::getenv(kFolder)) {
    folder = given;  // the saving process
  } else {
    own.emplace();
    folder = own->path();
    set_environment(kFolder, folder.string());
  }
  const auto path = folder / "store.json";
  EXPECT_EXIT(
      {
        for (int n = 0; n < 200; ++n) save_data_file_later(path, padded(n), is_object);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  set_environment(kFolder, "");
  EXPECT_EQ(read_file(path), padded(199));
}

}  // namespace
}  // namespace zorvan::testing
