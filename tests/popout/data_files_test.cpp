// The data files (popouts.json, prefs.json) against what may be found in the
// data directory: pipes, devices, huge or unreadable files, links, leftovers.
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>
#endif

#include <set>
#include <string>

#include "fixture.h"
#include "json_file.h"
#include "popout/store.h"
#include "prefs/prefs.h"

namespace zorvan::testing {
namespace {

namespace fs = std::filesystem;

// Makes the file claim `size` bytes without taking them on the disk.
void make_sparse(const fs::path& path, std::uintmax_t size) {
#ifdef _WIN32
  // The C++ library of the Windows build refuses to size a file this large.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD ignored = 0;
  DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
  LARGE_INTEGER end{};
  end.QuadPart = static_cast<LONGLONG>(size);
  const bool sized = SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
  CloseHandle(file);
  ASSERT_TRUE(sized);
#else
  fs::resize_file(path, size);
#endif
}

class DataFilesTest : public ShellFixture {
 protected:
  fs::path prefs_file() const { return data_dir_ / "prefs.json"; }

  // The names in the data directory, once every queued save is written.
  std::set<std::string> entries() const {
    finish_data_file_saves();
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(data_dir_)) names.insert(entry.path().filename().string());
    return names;
  }

#ifndef _WIN32
  static mode_t mode_of(const fs::path& path) {
    finish_data_file_saves();
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode;
  }
#endif
};

// A pipe, a device or a folder where a file should be reads as a malformed
// file at once; the next save moves it aside and writes a regular file. A
// link to such a thing is moved aside itself: its target is never touched.
struct NotARegularFile {
  const char* name;
  std::function<void(const fs::path&)> make;
  const char* posix_only = nullptr;  // why the case cannot be made on this system
};

void PrintTo(const NotARegularFile& entry, std::ostream* out) { *out << entry.name; }

class NotARegularFileTest : public DataFilesTest, public ::testing::WithParamInterface<NotARegularFile> {};

TEST_P(NotARegularFileTest, ReadsAsMalformedWithoutWaitingAndIsMovedAside) {
  if (GetParam().posix_only != nullptr) GTEST_SKIP() << GetParam().posix_only;
  fs::create_directories(data_dir_);
  GetParam().make(store_file());
  GetParam().make(prefs_file());
  const auto kind = fs::symlink_status(store_file()).type();

  EXPECT_EQ(load_popouts(*app_), Json::object());
  EXPECT_EQ(read_app_icon(*app_), "light");

  open("chart-1");
  save_app_icon(*app_, "dark");
  EXPECT_EQ(store_text(), R"({"chart-1":{"h":380.0,"path":"/terminal/popout","title":"chart-1","w":520.0}})");
  EXPECT_EQ(slurp(prefs_file()), R"({"appIcon":"dark"})");
  EXPECT_EQ(fs::symlink_status(data_dir_ / "popouts.json.unreadable").type(), kind);
  EXPECT_EQ(fs::symlink_status(data_dir_ / "prefs.json.unreadable").type(), kind);
#ifndef _WIN32
  EXPECT_TRUE(fs::exists("/dev/zero") && fs::is_character_file("/dev/zero"));
#endif
}

#ifdef _WIN32
// Named pipes live in their own namespace (\\.\pipe\) and devices have no
// entry in a folder; the Windows read's handling of both is tested with the
// Win32 services (tests/win32/file_system_test.cpp).
const NotARegularFile NOT_REGULAR_FILES[] = {
    {"NamedPipe", nullptr, "POSIX only: Windows has no named pipe inside a folder"},
    {"LinkToDevice", nullptr, "POSIX only: Windows has no device entry (/dev/zero) inside a folder to link to"},
#else
const NotARegularFile NOT_REGULAR_FILES[] = {
    {"NamedPipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
    {"LinkToDevice", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
#endif
    {"Folder", [](const fs::path& p) { fs::create_directories(p / "inside"); }},
};
INSTANTIATE_TEST_SUITE_P(DataFiles, NotARegularFileTest, ::testing::ValuesIn(NOT_REGULAR_FILES),
                         [](const auto& test) { return std::string(test.param.name); });

// The size limit holds however large the file claims or turns out to be.
TEST_F(DataFilesTest, AFileLargerThanTheLimitReadsAsMalformed) {
  const std::string record = R"({"a":{"path":"/terminal/popout"}})";
  std::string at_limit = record + std::string(MAX_DATA_FILE_BYTES - record.size(), ' ');
  write_store(at_limit);
  EXPECT_EQ(load_popouts(*app_), Json::parse(record));

  write_store(at_limit + " ");
  EXPECT_EQ(load_popouts(*app_), Json::object());
  // A sparse file of a terabyte is refused after reading just past the limit.
  write_store(record);
  make_sparse(store_file(), std::uintmax_t{1} << 40);
  EXPECT_EQ(load_popouts(*app_), Json::object());
  EXPECT_EQ(read_file(store_file()), std::nullopt);
}

// Whatever the shell cannot read is kept beside the file before the first save
// replaces it; once it is aside, later saves leave it alone, and a newer
// unreadable file replaces the older copy. Reading still gives the defaults.
TEST_F(DataFilesTest, AFileTheShellCannotReadIsMovedAsideBeforeItIsReplaced) {
  const std::string too_deep = "{\"a\":" + std::string(200, '[') + std::string(200, ']') + "}";
  const std::string too_large = "{}" + std::string(MAX_DATA_FILE_BYTES, ' ');
  for (const std::string& bad : {std::string("not json"), too_deep, std::string("[1]"), std::string("{\"a\":{}"),
                                 std::string("\xEF\xBB\xBF{}"), too_large}) {
    SCOPED_TRACE(bad.substr(0, 20));
    write_store(bad);
    spill(prefs_file(), bad);
    EXPECT_EQ(load_popouts(*app_), Json::object());
    EXPECT_EQ(read_app_icon(*app_), "light");

    open("k");
    save_app_icon(*app_, "dark");
    EXPECT_EQ(slurp(data_dir_ / "popouts.json.unreadable"), bad);
    EXPECT_EQ(slurp(data_dir_ / "prefs.json.unreadable"), bad);
    EXPECT_EQ(slurp(prefs_file()), R"({"appIcon":"dark"})");

    // The next changes replace the shell's own file and keep the copy.
    ASSERT_TRUE(call("set_popout_on_top", {{"key", "k"}, {"onTop", true}}).ok);
    save_app_icon(*app_, "light");
    EXPECT_EQ(store_text(), R"({"k":{"h":380.0,"onTop":true,"path":"/terminal/popout","title":"k","w":520.0}})");
    EXPECT_EQ(slurp(data_dir_ / "popouts.json.unreadable"), bad);
    EXPECT_EQ(slurp(data_dir_ / "prefs.json.unreadable"), bad);
    ASSERT_TRUE(call("close_popout", {{"key", "*"}}).ok);
  }
  EXPECT_EQ(entries(),
            (std::set<std::string>{"popouts.json", "popouts.json.unreadable", "prefs.json", "prefs.json.unreadable"}));
}

TEST_F(DataFilesTest, AnEmptyOrUsableFileIsReplacedWithoutACopy) {
  for (const std::string text : {"", "{}", R"({"a":7})"}) {
    write_store(text);
    spill(prefs_file(), text);
    open("k");
    save_app_icon(*app_, "dark");
    EXPECT_EQ(entries(), (std::set<std::string>{"popouts.json", "prefs.json"})) << text;
    ASSERT_TRUE(call("close_popout", {{"key", "*"}}).ok);
  }
}

// When the copy cannot be made (a folder is in its way) nothing is replaced.
TEST_F(DataFilesTest, NoSaveReplacesAnUnreadableFileThatCannotBeMovedAside) {
  write_store("not json");
  fs::create_directories(data_dir_ / "popouts.json.unreadable" / "full");
  open("k");
  EXPECT_EQ(store_text(), "not json");
}

// A number beyond the range of a double reads as null, like the ones the
// shell writes for numbers it cannot hold, and the rest of the file is kept.
TEST_F(DataFilesTest, NumbersBeyondDoubleRangeReadAsNull) {
  write_store(R"({"k":{"path":"/terminal/popout","w":1e400,"x":-1E+309,"y":1.5e308,"s":"1e400"}})");
  EXPECT_EQ(load_popouts(*app_),
            Json::parse(R"({"k":{"path":"/terminal/popout","w":null,"x":null,"y":1.5e308,"s":"1e400"}})"));
  spill(prefs_file(), R"({"size":1e999,"appIcon":"dark"})");
  EXPECT_EQ(read_app_icon(*app_), "dark");
}

// A data file that is a link keeps being one: the save goes to the link's
// target (relative or absolute, or a target yet to be made), atomically,
// with its temporary file beside the target.
TEST_F(DataFilesTest, SavesGoThroughALinkToItsTarget) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: the C++ library of the Windows build makes no symbolic links; the Windows "
                  "link resolution is tested with the Win32 services (tests/win32/file_system_test.cpp)";
#endif
  const fs::path elsewhere = temp_.path() / "synced";
  fs::create_directories(elsewhere);
  fs::create_directories(data_dir_);
  spill(elsewhere / "store.json", R"({"a":{"path":"/terminal/popout","zoom":2}})");
  fs::create_symlink("../../synced/store.json", store_file());
  fs::create_symlink(elsewhere / "missing-yet.json", prefs_file());
  ASSERT_TRUE(add_window("popout-a"));

  ASSERT_TRUE(call("set_popout_on_top", {{"key", "a"}, {"onTop", true}}).ok);
  save_app_icon(*app_, "dark");
  EXPECT_TRUE(fs::is_symlink(store_file()));
  EXPECT_TRUE(fs::is_symlink(prefs_file()));
  EXPECT_EQ(slurp(elsewhere / "store.json"), R"({"a":{"onTop":true,"path":"/terminal/popout","zoom":2}})");
  EXPECT_EQ(slurp(elsewhere / "missing-yet.json"), R"({"appIcon":"dark"})");
  EXPECT_EQ(entries(), (std::set<std::string>{"popouts.json", "prefs.json"}));
  std::set<std::string> there;
  for (const auto& entry : fs::directory_iterator(elsewhere)) there.insert(entry.path().filename().string());
  EXPECT_EQ(there, (std::set<std::string>{"store.json", "missing-yet.json"}));
}

// New folders and files are the user's alone, whatever the process's umask;
// a replaced file becomes private too.
TEST_F(DataFilesTest, CreatedFilesAndFoldersArePrivate) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: Windows has no mode bits or umask; new files and folders take the access list "
                  "of the user's profile folder they are made in";
#else
  ASSERT_FALSE(fs::exists(data_dir_.parent_path()));
  const mode_t before = ::umask(0);
  open("k");
  save_app_icon(*app_, "dark");
  finish_data_file_saves();  // written while the umask grants everyone everything
  ::umask(before);
  EXPECT_EQ(mode_of(data_dir_.parent_path()) & 07777, 0700u);
  EXPECT_EQ(mode_of(data_dir_) & 07777, 0700u);
  EXPECT_EQ(mode_of(store_file()) & 07777, 0600u);
  EXPECT_EQ(mode_of(prefs_file()) & 07777, 0600u);

  fs::permissions(prefs_file(), fs::perms::all);
  save_app_icon(*app_, "light");
  EXPECT_EQ(mode_of(prefs_file()) & 07777, 0600u);
#endif
}

TEST_F(DataFilesTest, OnlyStaleTemporaryFilesOfTheDataFilesAreRemoved) {
  const std::string own = std::to_string(::getpid());
  const std::set<std::string> kept = {"popouts.json.tmp-" + own + "-3",  // this process may be writing it
                                      "popouts.json.tmp-",
                                      "popouts.json.tmp-12",
                                      "popouts.json.tmp-1-",
                                      "popouts.json.tmp-a-1",
                                      "popouts.json.tmp-1-2x",
                                      "notes.json.tmp-1-1",
                                      "popouts.json.unreadable"};
  const std::set<std::string> stale = {"popouts.json.tmp-4194304-0", "popouts.json.tmp-1-17"};
  for (const auto& name : kept) spill(data_dir_ / name, "x");
  for (const auto& name : stale) spill(data_dir_ / name, "{\"half");
  remove_stale_temporary_files(store_file());
  EXPECT_EQ(entries(), kept);
}

}  // namespace
}  // namespace zorvan::testing
