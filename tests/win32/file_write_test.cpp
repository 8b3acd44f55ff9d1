// Replacing a file while another part of the shell has it open for reading,
// as a worker's write and a command's read of the pop-out file may overlap.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <thread>

#include "json_file.h"

namespace zorvan::testing {
namespace {

namespace fs = std::filesystem;

TEST(AtomicWrite, WaitsOutAReaderThatHoldsTheFileOpen) {
  const fs::path dir = fs::temp_directory_path() / ("write-" + std::to_string(GetCurrentProcessId()));
  fs::remove_all(dir);
  const fs::path file = dir / "sub" / "popouts.json";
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
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zorvan::testing
