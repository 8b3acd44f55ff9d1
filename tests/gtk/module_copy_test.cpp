// A run's own copy of the web-process modules, the removal of copies whose
// run ended, and the notice that the executable was replaced on disk.
#include "platform/gtk/desktop/module_copy.h"

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/gtk/desktop/replaced_notice.h"

namespace zorvan {
namespace {

namespace fs = std::filesystem;

// Reads in binary, so NUL bytes come through. A missing file gives an empty string, which shows up
// as a mismatch in the caller's comparison.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The mark's prefix, made at run time: as a literal it would stand in this
// test's own executable, which one case reads.
std::string mark() { return std::string("ZORVAN-") + std::string("RELEASE:"); }

// Overwriting truncates the file in place, so the path keeps its inode; the replacement test
// relies on this. The string_view carries its length, so text after a NUL is written too.
void write(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

// lstat measures a link itself, not its target. The 07777 mask keeps the setuid, setgid and sticky
// bits, so comparing with 0700 also proves that none of them is set.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Directory order is unspecified, hence the sort before lists are compared.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The member initializers of source_ and base_ run before SetUp fills root_, so they spell out the
// same path instead of using it. The three must stay in step, or TearDown leaves folders behind.
class ModuleCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(::testing::TempDir()) / ("zorvan-modules-" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(source_);
    write(source_ / "libzorvan_bridge.so", "bridge 1");
    write(source_ / "libzorvan_page_guard.so", "guard 1");
    // The subfolder and the link are decoys: neither may turn up in a copy.
    fs::create_directory(source_ / "sub");
    fs::create_symlink("/etc/hostname", source_ / "link.so");
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
  fs::path source_ = fs::path(::testing::TempDir()) / ("zorvan-modules-" + std::to_string(getpid())) / "installed";
  fs::path base_ = fs::path(::testing::TempDir()) / ("zorvan-modules-" + std::to_string(getpid())) / "runtime";
};

TEST_F(ModuleCopyTest, RunKeepsItsOwnModulesWhenTheInstalledOnesAreReplaced) {
  // base_ does not exist yet, so the copy has to create it as well.
  auto copy = ModuleCopy::make(source_, base_, "0.5.0");
  ASSERT_TRUE(copy) << copy.error();
  fs::path dir = (*copy)->dir();
  EXPECT_EQ(dir.parent_path(), base_ / "web-extensions");
  EXPECT_TRUE(dir.filename().string().starts_with("0.5.0-")) << dir;
  EXPECT_EQ(mode_of(base_), 0700u);
  EXPECT_EQ(mode_of(dir), 0700u);
  // Only the two regular modules are taken over; run.lock is added by the copy itself.
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"libzorvan_bridge.so", "libzorvan_page_guard.so", "run.lock"}));
  EXPECT_EQ(mode_of(dir / "libzorvan_bridge.so"), 0600u);

  // An upgrade replaces the installed modules; the run's copy stays as it was.
  fs::remove(source_ / "libzorvan_bridge.so");
  write(source_ / "libzorvan_bridge.so", "bridge 2");
  // Had the copy been a symbolic link to the installed path, this would read "bridge 2".
  EXPECT_EQ(read(dir / "libzorvan_bridge.so"), "bridge 1");

  // A second run of the same release gets a folder of its own.
  auto second = ModuleCopy::make(source_, base_, "0.5.0");
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE((*second)->dir(), dir);
  EXPECT_EQ(read((*second)->dir() / "libzorvan_bridge.so"), "bridge 2");
  EXPECT_TRUE(fs::exists(dir)) << "a running run's copy was removed";

  // Destroying the owner removes its folder, while the second copy is still held.
  copy->reset();
  EXPECT_FALSE(fs::exists(dir));
}

TEST_F(ModuleCopyTest, NoCopyIsUsedWhenItCannotBeMade) {
  // Left empty on purpose: it is both the target of the linked base and the source without a
  // module.
  fs::path elsewhere = root_ / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_symlink(elsewhere, root_ / "linked");
  struct Case {
    const char* what;
    fs::path source;
    fs::path base;
  } cases[] = {
      {"base is a symbolic link", source_, root_ / "linked"},
      {"no such source", root_ / "missing", base_},
      {"source holds no module", root_ / "elsewhere", base_},
  };
  for (const auto& c : cases) {
    std::unique_ptr<ModuleCopy> held;
    EXPECT_FALSE(ModuleCopy::make(c.source, c.base, "0.5.0")) << c.what;
    // On failure the installed folder itself is returned and held stays null, so the caller still
    // has modules to load.
    EXPECT_EQ(private_modules(c.source, {c.base}, "0.5.0", &held), c.source) << c.what;
    EXPECT_EQ(held, nullptr) << c.what;
    // exists() follows the link, so for the linked base this looks for leftovers in its target.
    if (fs::exists(c.base / "web-extensions")) {
      EXPECT_TRUE(names_in(c.base / "web-extensions").empty()) << c.what;
    }
  }
  // The next base that takes a copy is used.
  std::unique_ptr<ModuleCopy> held;
  fs::path dir = private_modules(source_, {root_ / "linked", base_}, "0.5.0", &held);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(dir.parent_path(), base_ / "web-extensions");
}

TEST_F(ModuleCopyTest, RemovesOnlyTheCopiesOfRunsThatEnded) {
  fs::path copies = base_ / "web-extensions";
  fs::create_directories(copies);
  auto age = [](const fs::path& p, std::chrono::seconds by) {
    fs::last_write_time(p, fs::file_time_type::clock::now() - by);
  };
  // The age is set last, because creating files in the folder renews its modification time.
  auto make_run = [&](const std::string& name, bool lock_file, std::chrono::seconds old) {
    fs::create_directory(copies / name);
    write(copies / name / "libzorvan_bridge.so", "x");
    if (lock_file) write(copies / name / "run.lock", "");
    age(copies / name, old);
  };
  using std::chrono::seconds;
  make_run("0.4.9-ended", true, seconds(3600));
  make_run("0.4.9-unlocked-young", true, seconds(0));  // a run still making its copy
  make_run("0.4.9-no-lock-old", false, seconds(3600));
  make_run("0.4.9-no-lock-young", false, seconds(0));
  make_run("0.5.0-running", true, seconds(3600));
  // An flock belongs to the open file description, so another open of run.lock meets it even
  // within this process. That lets the test play the running run itself.
  int held = ::open((copies / "0.5.0-running" / "run.lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  fs::path target = root_ / "target";
  fs::create_directories(target);
  write(target / "keep", "x");
  fs::create_directory_symlink(target, copies / "link");

  // Six entries go in. The ended run, the old folder without a lock and the link go; the two young
  // folders and the locked one stay.
  EXPECT_EQ(remove_ended_module_copies(base_), 3);
  EXPECT_EQ(names_in(copies),
            (std::vector<std::string>{"0.4.9-no-lock-young", "0.4.9-unlocked-young", "0.5.0-running"}));
  // The link was removed as a link, without descending into its target.
  EXPECT_TRUE(fs::exists(target / "keep"));
  ::close(held);
  // With the lock released, age is the only other thing that could spare this folder, so it is set
  // again. The two young ones still stay, hence 1.
  age(copies / "0.5.0-running", seconds(3600));
  EXPECT_EQ(remove_ended_module_copies(base_), 1);
}

TEST(ExecutableRelease, ReadsTheMarkOfTheRelease) {
  fs::path file = fs::path(::testing::TempDir()) / ("zorvan-release-" + std::to_string(getpid()));
  using namespace std::string_literals;
  // The s suffix keeps embedded NULs. "\x7f" stands apart from "ELF" because E would be read as
  // another hex digit. A release must be non-empty, free of spaces and ended by a NUL: the second
  // case passes over an empty mark and finds 1.0~rc1+b2 at the next one, while the fourth fails
  // for want of the final NUL.
  struct Case {
    std::string bytes;
    std::optional<std::string> release;
  } cases[] = {
      {"\x7f"
       "ELF\0\0"s +
           mark() + "0.5.1\0tail"s,
       "0.5.1"},
      {mark() + "\0junk "s + mark() + "1.0~rc1+b2\0"s, "1.0~rc1+b2"},
      {mark() + "0.5.1 and text\0"s, std::nullopt},
      {mark() + "0.5.1"s, std::nullopt},
      {"no mark at all\0"s, std::nullopt},
  };
  for (const auto& c : cases) {
    write(file, c.bytes);
    EXPECT_EQ(release_of_executable(file), c.release) << c.bytes;
  }
  fs::remove(file);
  EXPECT_EQ(release_of_executable(file), std::nullopt);
  // The running test binary carries a real mark, which has to agree with the release compiled in.
  EXPECT_EQ(release_of_executable("/proc/self/exe"), std::string(this_release()));
  EXPECT_EQ(next_start_text("0.5.1"), "Zorvan Exchange 0.5.1 will be used at the next start");
  EXPECT_EQ(next_start_text(std::nullopt), "A new version of Zorvan Exchange will be used at the next start");
}

TEST_F(ModuleCopyTest, ReplacementIsToldOnceWithTheNewRelease) {
  fs::path exe = root_ / "zorvan-exchange";
  write(exe, mark() + std::string("0.5.0\0", 6));
  auto running = identity_of(exe);
  ASSERT_TRUE(running);
  // Optional entries keep "told, release unknown" apart from "not told".
  std::vector<std::optional<std::string>> told;
  // Declared after told, which the callback captures by reference, so the watch is destroyed
  // first.
  auto watch = ReplacementWatch::start(exe, *running, [&](const auto& release) { told.push_back(release); });
  // Iterates the main context without blocking and sleeps 10 ms between rounds, until done() holds
  // or the time is up.
  auto spin_until = [](auto done, int seconds) {
    gint64 end = g_get_monotonic_time() + seconds * G_USEC_PER_SEC;
    while (!done() && g_get_monotonic_time() < end) g_main_context_iteration(nullptr, FALSE), g_usleep(10000);
  };
  // Touching the running file is no replacement.
  write(exe, mark() + std::string("0.5.0\0", 6));
  // The condition never holds, so the loop runs the full two seconds and gives a wrong notice time
  // to arrive.
  spin_until([] { return false; }, 2);
  EXPECT_TRUE(told.empty());
  // As dpkg installs: the new file beside it, renamed over it.
  write(root_ / "zorvan-exchange.dpkg-new", mark() + std::string("0.5.1\0", 6));
  // The rename puts a different inode at the path, unlike the rewrite above.
  fs::rename(root_ / "zorvan-exchange.dpkg-new", exe);
  spin_until([&] { return !told.empty(); }, 60);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0], "0.5.1");
  // A second replacement, this time without a mark, must not add another notice.
  write(root_ / "again", "");
  fs::rename(root_ / "again", exe);
  spin_until([] { return false; }, 2);
  EXPECT_EQ(told.size(), 1u);
}

}  // namespace
}  // namespace zorvan
