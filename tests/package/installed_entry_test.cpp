// The desktop entry a package installs: when it counts as the running
// shell's own, and what the scheme registration does with it.
#include "platform/gtk/desktop/installed_entry.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "json_file.h"
#include "platform/gtk/desktop/desktop_entry.h"
#include "platform/gtk/desktop/xdg_dirs.h"

namespace zorvan {
namespace {

namespace fs = std::filesystem;

// The id carries the ".desktop" suffix because it serves both as a file name under "applications"
// and as the id given to g_desktop_app_info_new; register_schemes is passed the name without the
// suffix.
constexpr const char* ID = "exchange.zorvan.desktop.desktop";

// The given lines land in the same [Desktop Entry] group, so they may hold several keys, each
// ending with its own newline.
std::string entry_with(const std::string& lines) {
  return "[Desktop Entry]\nType=Application\nName=Zorvan Exchange\n" + lines;
}

// The stream is a temporary, so it is flushed and closed before the function returns, and code
// under test can read the text at once. An existing file is truncated first.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// A scratch folder with two system data folders and an executable that is
// reachable by its path, through a link and through PATH.
class InstalledEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's folders.
    base_ = fs::temp_directory_path() / ("zorvan-installed-" + std::to_string(::getpid()));
    fs::remove_all(base_);
    // The space in "my bin" means an Exec line has to quote this path; unquoted, it would split
    // after "my".
    exe_ = base_ / "my bin" / "zorvan-exchange";
    write(exe_, "#!/bin/sh\n");
    fs::permissions(exe_, fs::perms::owner_all);
    // The file name equals that of exe_, so a comparison by name alone would confuse the two
    // programs.
    other_ = base_ / "other" / "zorvan-exchange";
    write(other_, "#!/bin/sh\n");
    fs::permissions(other_, fs::perms::owner_all);
    // "linked/zorvan-exchange" and "my bin/zorvan-exchange" are two paths to one file, which a
    // plain comparison of path text would treat as different.
    fs::create_directory_symlink(base_ / "my bin", base_ / "linked");
    const char* path = std::getenv("PATH");
    // The value is copied because the setenv call below may invalidate the pointer getenv
    // returned. An unset PATH is kept as an empty string, since a string cannot be built from
    // null.
    saved_path_ = path ? path : "";
    ::setenv("PATH", (exe_.parent_path().string() + ":/usr/bin:/bin").c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", saved_path_.c_str(), 1);
    fs::remove_all(base_);
  }

  fs::path dir(int n) const { return base_ / ("data" + std::to_string(n)); }
  fs::path entry(int n) const { return dir(n) / "applications" / ID; }

  fs::path base_, exe_, other_;
  std::string saved_path_;
};

TEST_F(InstalledEntry, TheFirstFolderHoldingTheEntryDecidesWhetherItStartsThisExecutable) {
  const std::string mine = "Exec=\"" + exe_.string() + "\" %u\n";
  const std::string others = "Exec=" + other_.string() + " %u\n";
  struct Case {
    const char* what;
    // nullopt writes no file, so the search goes on to the next folder; an entry that exists but
    // does not match ends the search instead.
    std::optional<std::string> first, second;  // the entries of the two folders
    int found;                                 // which folder's entry counts as installed; 0: none
  };
  // With the other program's entry in data1 and a matching one in data2 the result is 0, not 2,
  // because the first file found decides. Hidden=true in data1 ends the search the same way. The
  // Exec line that does not parse opens a quote and never closes it.
  const std::vector<Case> cases = {
      {"no entry anywhere", std::nullopt, std::nullopt, 0},
      {"by absolute path, in the second folder", std::nullopt, entry_with(mine), 2},
      {"by name, found on PATH", entry_with("Exec=zorvan-exchange %u\n"), std::nullopt, 1},
      {"through a linked folder", entry_with("Exec=\"" + (base_ / "linked/zorvan-exchange").string() + "\" %u\n"),
       std::nullopt, 1},
      {"another program of the same name", entry_with(others), std::nullopt, 0},
      {"the first folder's entry hides the second's", entry_with(others), entry_with(mine), 0},
      {"deleted (Hidden)", entry_with(mine + "Hidden=true\n"), entry_with(mine), 0},
      {"a name not on PATH", entry_with("Exec=zorvan-exchange-x %u\n"), std::nullopt, 0},
      {"an Exec line that does not parse", entry_with("Exec=\"" + exe_.string() + " %u\n"), std::nullopt, 0},
      {"no Exec line", entry_with(""), std::nullopt, 0},
      {"not a desktop entry", "Exec=" + exe_.string() + "\n", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    // Entries of the previous case would otherwise leak into this one. Removing a folder that does
    // not exist is not an error.
    fs::remove_all(dir(1));
    fs::remove_all(dir(2));
    if (c.first) write(entry(1), *c.first);
    if (c.second) write(entry(2), *c.second);
    // The order of the list is the precedence: data1 is searched before data2.
    auto found = installed_entry_for({dir(1), dir(2)}, ID, exe_);
    std::optional<fs::path> want;
    if (c.found != 0) want = entry(c.found);
    // Comparing the optionals checks the returned path as well as whether there is one; two empty
    // optionals are equal.
    EXPECT_EQ(found, want) << c.what;
  }
}

TEST_F(InstalledEntry, OnlyTheHiddenSchemeHandlerEntryOfTheShellCountsAsTheUsersOwn) {
  const fs::path file = base_ / "user" / ID;
  struct Case {
    const char* what;
    std::optional<std::string> text;
    bool own;
  };
  // The refused entries each miss something the shell's own entry has: NoDisplay, the exact
  // scheme, the application type or the group header. "zorvan-beta" begins with "zorvan", so
  // matching the scheme by prefix would wrongly accept it.
  const std::vector<Case> cases = {
      {"what the shell writes", scheme_handler_entry("Zorvan Exchange", exe_.string(), {"zorvan"}), true},
      {"a visible entry", entry_with("Exec=zorvan-exchange %u\nMimeType=x-scheme-handler/zorvan;\n"), false},
      {"a hidden entry for another scheme",
       entry_with("Exec=x %u\nMimeType=x-scheme-handler/zorvan-beta;\nNoDisplay=true\n"), false},
      {"a hidden link, not an application",
       "[Desktop Entry]\nType=Link\nName=Z\nURL=zorvan://x\nMimeType=x-scheme-handler/zorvan;\nNoDisplay=true\n",
       false},
      {"not a desktop entry", "NoDisplay=true\nMimeType=x-scheme-handler/zorvan;\n", false},
      {"no file", std::nullopt, false},
  };
  for (const auto& c : cases) {
    // This makes the "no file" case real; removing a missing file only returns false.
    fs::remove(file);
    if (c.text) write(file, *c.text);
    EXPECT_EQ(is_user_scheme_entry(file, {"zorvan"}), c.own) << c.what;
  }
}

// ------------------------------------------------------------ registration
// Run by ctest, one process per case, with XDG_DATA_DIRS, XDG_DATA_HOME and
// XDG_CONFIG_HOME inside ZORVAN_TEST_XDG, set before GLib reads them.

class Registration : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* xdg = std::getenv("ZORVAN_TEST_XDG");
    // The skip returns before anything is deleted or written, so a run outside ctest leaves the
    // user's real entries alone; the test body does not run either.
    if (xdg == nullptr) GTEST_SKIP() << "run through ctest";
    fs::remove_all(xdg);
    user_entry_ = fs::path(g_get_user_data_dir()) / "applications" / ID;
    // The first system folder has the highest precedence among them; at() throws if the list is
    // empty.
    installed_ = system_data_dirs().at(0) / "applications" / ID;
    // A hidden entry left by an earlier run from a build folder.
    write(user_entry_, scheme_handler_entry("Zorvan Exchange", "/home/dev/build/zorvan-exchange", {"zorvan"}));
  }

  // The file of the entry that is the default handler of the scheme.
  static std::string default_handler_file() {
    GAppInfo* handler = g_app_info_get_default_for_type("x-scheme-handler/zorvan", FALSE);
    if (handler == nullptr) return "(none)";
    // The file name belongs to the handler object, so it is copied into result before the unref.
    const char* file = g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(handler));
    std::string result = file ? file : "(no file)";
    g_object_unref(handler);
    return result;
  }

  fs::path user_entry_, installed_;
};

TEST_F(Registration, InstalledShellUsesTheInstalledEntryAndRemovesTheHiddenUserEntry) {
  // The Exec line names the running test binary, which makes this process the installed shell.
  write(installed_, entry_with("Exec=\"" + executable_path()->string() +
                               "\" %u\nMimeType=x-scheme-handler/zorvan;\nCategories=Office;Finance;\n"));
  DesktopSchemeRegistrar registrar;
  ASSERT_TRUE(registrar.register_schemes("exchange.zorvan.desktop", {"zorvan"}));
  // A user entry takes precedence over a system entry with the same id, so leaving the hidden one
  // in place would keep the application out of the menu.
  EXPECT_FALSE(fs::exists(user_entry_));
  EXPECT_EQ(default_handler_file(), installed_.string());
  GDesktopAppInfo* shown = g_desktop_app_info_new(ID);
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(g_app_info_should_show(G_APP_INFO(shown))) << "the menu would not list the application";
  g_object_unref(shown);
}

TEST_F(Registration, BuildFolderShellWritesItsOwnEntryBesideAnInstalledOne) {
  // This Exec line starts a different program, so the installed entry does not count as this
  // shell's own although it handles the scheme.
  write(installed_, entry_with("Exec=/usr/bin/true %u\nMimeType=x-scheme-handler/zorvan;\n"));
  DesktopSchemeRegistrar registrar;
  ASSERT_TRUE(registrar.register_schemes("exchange.zorvan.desktop", {"zorvan"}));
  auto text = read_file(user_entry_);
  ASSERT_TRUE(text);
  // SetUp left an entry naming /home/dev/build, so equality with the current executable's path
  // shows that the file was rewritten, not just left there.
  EXPECT_EQ(*text, scheme_handler_entry("Zorvan Exchange", executable_path()->string(), {"zorvan"}));
  EXPECT_EQ(default_handler_file(), user_entry_.string());
}

}  // namespace
}  // namespace zorvan
