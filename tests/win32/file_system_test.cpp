// The data files' system calls on Windows: what a read finds where no
// regular file is, links, and replacing a file while another part of the
// shell has it open for reading, as a worker's write and a command's read of
// the pop-out file may overlap.
#include "file_system.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <thread>

#include "json_file.h"
#include "platform/win32/core/text.h"

namespace zorvan::testing {
namespace {

namespace fs = std::filesystem;
using State = zorvan::fs::FileRead::State;

// A fresh folder of this process, removed at the end.
class FileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("file-system-" + std::to_string(GetCurrentProcessId()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  fs::path dir_;
};

TEST_F(FileSystemTest, AtomicWriteWaitsOutAReaderThatHoldsTheFileOpen) {
  const fs::path file = dir_ / "sub" / "popouts.json";
  ASSERT_TRUE(write_file_atomic(file, "old"));  // creates the missing folders too
  // Opened as the C++ library opens files for reading: sharing reads and
  // writes, but not deletion or renaming.
  HANDLE reader = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  std::thread release([reader] {
    Sleep(150);
    CloseHandle(reader);
  });
  auto written = write_file_atomic(file, "new");
  release.join();
  EXPECT_TRUE(written) << written.error();
  EXPECT_EQ(read_file(file), std::optional<std::string>("new"));
  // No temporary file is left behind.
  EXPECT_EQ(zorvan::fs::list_directory(file.parent_path()), std::vector<std::string>{"popouts.json"});
}

// Nothing is read from a pipe or a device, and the read returns at once
// (a read that waited would hang the test); a file another program holds
// without sharing is unusable, not missing.
TEST_F(FileSystemTest, ReadTellsWhatIsThereWithoutWaiting) {
  const std::wstring pipe_name = L"\\\\.\\pipe\\zorvan-file-system-" + std::to_wstring(GetCurrentProcessId());
  HANDLE pipe =
      CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 64, 64, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << win32::error_text(GetLastError());
  zorvan::fs::write_new_private_file(dir_ / "locked.json", "{}").value();
  HANDLE locked = CreateFileW((dir_ / "locked.json").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(locked, INVALID_HANDLE_VALUE);
  fs::create_directories(dir_ / "folder.json");

  const struct {
    fs::path path;
    State state;
  } cases[] = {
      {pipe_name, State::not_regular},
      {L"\\\\.\\NUL", State::not_regular},
      {dir_ / "folder.json", State::not_regular},
      {dir_ / "missing.json", State::missing},
      {dir_ / "missing" / "popouts.json", State::missing},
      {dir_ / "locked.json", State::unusable},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zorvan::fs::read_regular_file(c.path, 100).state, c.state) << c.path.string();
  }
  CloseHandle(locked);
  CloseHandle(pipe);
  EXPECT_EQ(zorvan::fs::read_regular_file(dir_ / "locked.json", 100).bytes, "{}");
}

TEST_F(FileSystemTest, ReadHonoursTheSizeLimit) {
  const fs::path file = dir_ / "ten.json";
  zorvan::fs::write_new_private_file(file, "0123456789").value();
  EXPECT_EQ(zorvan::fs::read_regular_file(file, 10).state, State::read);
  EXPECT_EQ(zorvan::fs::read_regular_file(file, 10).bytes, "0123456789");
  EXPECT_EQ(zorvan::fs::read_regular_file(file, 9).state, State::unusable);
  EXPECT_EQ(zorvan::fs::read_regular_file(file, 0).state, State::unusable);
}

// A new file is never written over anything; a folder in the way of a
// replace is kept, as is the file that would have replaced it.
TEST_F(FileSystemTest, NothingInTheWayIsOverwritten) {
  const fs::path file = dir_ / "popouts.json";
  zorvan::fs::write_new_private_file(file, "first").value();
  EXPECT_FALSE(zorvan::fs::write_new_private_file(file, "second"));
  EXPECT_EQ(read_file(file), std::optional<std::string>("first"));

  fs::create_directories(dir_ / "aside" / "full");
  EXPECT_FALSE(zorvan::fs::replace_file(file, dir_ / "aside"));
  EXPECT_TRUE(fs::is_directory(dir_ / "aside" / "full"));
  EXPECT_EQ(read_file(file), std::optional<std::string>("first"));

  // A folder moves aside to a free name, as an unreadable data file does.
  ASSERT_TRUE(zorvan::fs::replace_file(dir_ / "aside", dir_ / "aside.unreadable"));
  EXPECT_TRUE(fs::is_directory(dir_ / "aside.unreadable" / "full"));
}

// Symbolic links (made where the system lets this user make them): a write
// goes to the link's target, relative or absolute, and the link stays.
TEST_F(FileSystemTest, WritesGoThroughSymbolicLinks) {
  fs::create_directories(dir_ / "synced");
  const fs::path relative = dir_ / "popouts.json", absolute = dir_ / "prefs.json";
  const DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (!CreateSymbolicLinkW(relative.c_str(), L"synced\\store.json", flags)) {
    GTEST_SKIP() << "this system makes no symbolic links for this user: " << win32::error_text(GetLastError());
  }
  // Wine answers success and makes nothing.
  const DWORD made = GetFileAttributesW(relative.c_str());
  if (made == INVALID_FILE_ATTRIBUTES || (made & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    GTEST_SKIP() << "this system reports a symbolic link made but leaves no link at its path";
  }
  ASSERT_TRUE(CreateSymbolicLinkW(absolute.c_str(), (dir_ / "synced" / "prefs.json").c_str(), flags))
      << win32::error_text(GetLastError());

  EXPECT_EQ(zorvan::fs::resolve_links(relative).value(), dir_ / "synced" / "store.json");
  EXPECT_EQ(zorvan::fs::resolve_links(absolute).value(), dir_ / "synced" / "prefs.json");
  ASSERT_TRUE(write_file_atomic(relative, "{\"a\":1}"));
  ASSERT_TRUE(write_file_atomic(absolute, "{\"b\":2}"));
  EXPECT_EQ(read_file(dir_ / "synced" / "store.json"), std::optional<std::string>("{\"a\":1}"));
  EXPECT_EQ(read_file(dir_ / "synced" / "prefs.json"), std::optional<std::string>("{\"b\":2}"));
  EXPECT_NE(GetFileAttributesW(relative.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
  EXPECT_NE(GetFileAttributesW(absolute.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
}

}  // namespace
}  // namespace zorvan::testing
