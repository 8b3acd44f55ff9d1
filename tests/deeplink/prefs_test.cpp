/*
 * Checks how the icon choice is read from and written to prefs.json. Reading is strict and never
 * fails: anything but a valid object whose appIcon is exactly "dark" counts as light. Saving
 * replaces the whole file and reports nothing when it cannot. Saves are queued, so the two helpers
 * wait for them before touching the disk, which keeps raw writes and reads in step with the saves
 * around them.
 */
#include "prefs/prefs.h"

#include <fstream>
#include <string>

#include "data_file_saves.h"
#include "json_file.h"
#include "test_shell.h"

namespace zorvan::testing {
namespace {

void write_raw(const std::filesystem::path& path, const std::string& bytes) {
  // A save still in the queue could otherwise land after the raw bytes and overwrite them.
  finish_data_file_saves();
  std::filesystem::create_directories(path.parent_path());
  // Binary mode keeps line ends and control bytes exactly as the case gives them.
  std::ofstream(path, std::ios::binary) << bytes;
}

// The file on the disk once every queued save is written.
std::string file_bytes(const std::filesystem::path& path) {
  finish_data_file_saves();
  // The marker keeps a missing file apart from one that exists but is empty.
  return read_file(path).value_or("<missing>");
}

struct PrefsCase {
  std::string content;
  std::string variant;
  // GoogleTest finds this by argument lookup and prints the file content of a failing case instead
  // of a dump of the struct's bytes.
  friend void PrintTo(const PrefsCase& c, std::ostream* os) { *os << '"' << c.content << '"'; }
};

class ReadAppIcon : public ::testing::TestWithParam<PrefsCase> {};

TEST_P(ReadAppIcon, IsDarkOnlyForAStrictlyValidDarkMember) {
  const PrefsCase& c = GetParam();
  TestShell shell;
  write_raw(shell.data_dir() / "prefs.json", c.content);
  EXPECT_EQ(read_app_icon(shell.app()), c.variant) << c.content;
}

// The values are grouped by why they count. In the case with an explicit length, the object takes
// 18 bytes and the 20 brings in the NUL and the "x" behind it; a reader that stopped at the NUL
// would wrongly say dark. The last case has a valid appIcon but a byte that is not UTF-8 in
// another member, which spoils the whole file.
INSTANTIATE_TEST_SUITE_P(
    Files, ReadAppIcon,
    ::testing::Values(PrefsCase{R"({"appIcon":"dark"})", "dark"}, PrefsCase{R"({"appIcon":"light"})", "light"},
                      PrefsCase{R"({"appIcon":"dark","theme":"x"})", "dark"},
                      PrefsCase{" \t\r\n{ \"theme\" : [1, {}], \"appIcon\" : \"dark\" }\n", "dark"},
                      PrefsCase{R"({"appIcon":"\u0064ark"})", "dark"},
                      // The last of duplicate members counts.
                      PrefsCase{R"({"appIcon":"light","appIcon":"dark"})", "dark"},
                      PrefsCase{R"({"appIcon":"dark","appIcon":"light"})", "light"},
                      PrefsCase{R"({"appIcon":"dark","appIcon":1})", "light"},
                      // Not exactly "dark".
                      PrefsCase{R"({"appIcon":"DARK"})", "light"}, PrefsCase{R"({"appIcon":" dark"})", "light"},
                      PrefsCase{R"({"appIcon":"dark\u0000"})", "light"}, PrefsCase{R"({"appIcon":""})", "light"},
                      PrefsCase{R"({"appIcon":1})", "light"}, PrefsCase{R"({"appIcon":null})", "light"},
                      PrefsCase{R"({"appicon":"dark"})", "light"},
                      // Not one JSON object.
                      PrefsCase{R"(["dark"])", "light"}, PrefsCase{R"("dark")", "light"}, PrefsCase{"", "light"},
                      PrefsCase{R"({"appIcon":"dark"}{"appIcon":"dark"})", "light"},
                      PrefsCase{R"({"appIcon":"dark"} x)", "light"},
                      PrefsCase{std::string("{\"appIcon\":\"dark\"}\0x", 20), "light"},
                      PrefsCase{R"({"appIcon":"dark",})", "light"},
                      PrefsCase{"\xEF\xBB\xBF{\"appIcon\":\"dark\"}", "light"},
                      PrefsCase{"{\"appIcon\":\"dark\",\"x\":\"\xFF\"}", "light"}));

TEST(ReadAppIcon, IsLightWithoutAFileOrADataDirectory) {
  TestShell no_file;
  EXPECT_EQ(read_app_icon(no_file.app()), "light");

  // Without a data directory there is no path to read, so prefs_path gives nullopt and the reader
  // must handle that before opening a file.
  TestShell no_dir(without_data_dir());
  EXPECT_EQ(prefs_path(no_dir.app()), std::nullopt);
  EXPECT_EQ(read_app_icon(no_dir.app()), "light");

  // Here a path exists but cannot be opened, because its parent is an ordinary file.
  TestShell dir_is_file(prepared([](const auto& dir) { write_raw(dir, ""); }));
  EXPECT_EQ(read_app_icon(dir_is_file.app()), "light");
}

TEST(SaveAppIcon, ReplacesTheFileWithExactlyOneCompactMember) {
  TestShell shell;
  const auto path = shell.data_dir() / "prefs.json";
  EXPECT_EQ(prefs_path(shell.app()), path);

  // The data directory does not exist yet: it is created.
  save_app_icon(shell.app(), "dark");
  // Saving the same value again must leave one member, not two.
  save_app_icon(shell.app(), "dark");
  EXPECT_EQ(file_bytes(path), R"({"appIcon":"dark"})");

  // The file is replaced, not merged: the theme member is gone after the save.
  write_raw(path, R"({"appIcon":"dark","theme":"x"})");
  save_app_icon(shell.app(), "light");
  EXPECT_EQ(file_bytes(path), R"({"appIcon":"light"})");
  // Only the file itself is left behind, no temporary one.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(shell.data_dir()), {}), 1);
}

TEST(SaveAppIcon, FailsSilentlyWhenTheFileCannotBeWritten) {
  TestShell shell(prepared([](const auto& dir) { write_raw(dir, "not a directory"); }));
  save_app_icon(shell.app(), "dark");
  // The data directory's path is itself the file here, so reading it shows that the failed save
  // neither replaced nor emptied it.
  EXPECT_EQ(file_bytes(shell.data_dir()), "not a directory");

  TestShell no_dir(without_data_dir());
  save_app_icon(no_dir.app(), "dark");
  // A save with nowhere to go must not create a directory of its own.
  EXPECT_FALSE(std::filesystem::exists(no_dir.data_dir()));
}

}  // namespace
}  // namespace zorvan::testing
