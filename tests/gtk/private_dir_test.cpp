// The data directory kept private: what an earlier version left readable is
// tightened, and whatever is created in it later, under any umask, is private.
#include "platform/gtk/desktop/private_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace zorvan {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

void make_file(const fs::path& p, mode_t mode) {
  std::ofstream(p) << "x";
  ASSERT_EQ(chmod(p.c_str(), mode), 0);
}

class PrivateDir : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(::testing::TempDir()) / ("zorvan-private-" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    old_umask_ = umask(022);
  }
  void TearDown() override {
    umask(old_umask_);
    fs::remove_all(root_);
  }
  fs::path root_;
  mode_t old_umask_ = 0;
};

TEST_F(PrivateDir, TightensWhatAnEarlierVersionLeftOpenAndLeavesLinkTargetsAlone) {
  fs::path data = root_ / "data";
  fs::create_directories(data / "webview" / "storage");
  for (const auto& d : {data, data / "webview", data / "webview" / "storage"}) ASSERT_EQ(chmod(d.c_str(), 0755), 0);
  make_file(data / "popouts.json", 0644);
  make_file(data / "webview" / "cookies.sqlite", 0664);
  make_file(data / "webview" / "storage" / "helper", 0755);
  make_file(data / "already.json", 0600);
  make_file(root_ / "outside.txt", 0644);
  fs::create_symlink(root_ / "outside.txt", data / "prefs.json");
  fs::create_directories(root_ / "outside-dir");
  ASSERT_EQ(chmod((root_ / "outside-dir").c_str(), 0755), 0);
  fs::create_directory_symlink(root_ / "outside-dir", data / "linked-dir");

  ASSERT_TRUE(make_private_dir(data).has_value());

  struct Case {
    fs::path path;
    mode_t want;
  };
  const Case cases[] = {
      {data, 0700},
      {data / "webview", 0700},
      {data / "webview" / "storage", 0700},
      {data / "popouts.json", 0600},
      {data / "webview" / "cookies.sqlite", 0600},
      {data / "webview" / "storage" / "helper", 0700},  // the owner keeps its own rights
      {data / "already.json", 0600},
      {root_ / "outside.txt", 0644},  // reached only through a link: not ours to change
      {root_ / "outside-dir", 0755},
  };
  for (const auto& c : cases) EXPECT_EQ(mode_of(c.path), c.want) << c.path;
}

TEST_F(PrivateDir, WhatIsCreatedInsideLaterIsPrivateUnderAnOpenUmask) {
  fs::path data = root_ / "a" / "b" / "data";  // missing, with missing parents
  ASSERT_TRUE(make_private_dir(data).has_value());
  EXPECT_EQ(mode_of(data), 0700);

  // As another process would create them, with the usual umask.
  umask(022);
  std::ofstream(data / "cookies.sqlite") << "x";
  fs::create_directory(data / "cache");
  std::ofstream(data / "cache" / "entry") << "x";
  fs::create_directory(data / "cache" / "deeper");

  EXPECT_EQ(mode_of(data / "cookies.sqlite"), 0600);
  EXPECT_EQ(mode_of(data / "cache"), 0700);
  EXPECT_EQ(mode_of(data / "cache" / "entry"), 0600);
  EXPECT_EQ(mode_of(data / "cache" / "deeper"), 0700);
}

TEST_F(PrivateDir, WhatWasOpenedUpAfterAnEarlierStartIsTightenedAtTheNext) {
  fs::path data = root_ / "data";
  fs::create_directories(data / "webview" / "storage");
  make_file(data / "webview" / "cookies.sqlite", 0600);
  make_file(data / "popouts.json", 0600);
  ASSERT_TRUE(make_private_dir(data).has_value());

  // Opened up between two starts: by a chmod, or moved in with its own mode
  // (a rename keeps it, and a moved folder brings no default access list).
  ASSERT_EQ(chmod((data / "webview" / "cookies.sqlite").c_str(), 0644), 0);
  ASSERT_EQ(chmod((data / "popouts.json").c_str(), 0666), 0);
  ASSERT_EQ(chmod((data / "webview" / "storage").c_str(), 0755), 0);
  fs::create_directories(root_ / "moved" / "inner");
  ASSERT_EQ(chmod((root_ / "moved").c_str(), 0755), 0);
  ASSERT_EQ(chmod((root_ / "moved" / "inner").c_str(), 0755), 0);
  make_file(root_ / "moved" / "inner" / "entry", 0644);
  make_file(root_ / "copied.sqlite", 0644);
  fs::rename(root_ / "moved", data / "webview" / "moved");
  fs::rename(root_ / "copied.sqlite", data / "webview" / "storage" / "copied.sqlite");

  ASSERT_TRUE(make_private_dir(data).has_value());

  struct Case {
    fs::path path;
    mode_t want;
  };
  const Case cases[] = {
      {data / "webview" / "cookies.sqlite", 0600},
      {data / "popouts.json", 0600},
      {data / "webview" / "storage", 0700},
      {data / "webview" / "storage" / "copied.sqlite", 0600},
      {data / "webview" / "moved", 0700},
      {data / "webview" / "moved" / "inner", 0700},
      {data / "webview" / "moved" / "inner" / "entry", 0600},
  };
  for (const auto& c : cases) EXPECT_EQ(mode_of(c.path), c.want) << c.path;

  // And what is made later in the folder that was moved in is private too.
  std::ofstream(data / "webview" / "moved" / "later") << "x";
  EXPECT_EQ(mode_of(data / "webview" / "moved" / "later"), 0600);
}

TEST_F(PrivateDir, NothingIsChangedOrPutThroughALink) {
  // Somewhere else, with the user's usual modes.
  fs::path elsewhere = root_ / "elsewhere";
  fs::create_directories(elsewhere / "sub");
  ASSERT_EQ(chmod(elsewhere.c_str(), 0755), 0);
  ASSERT_EQ(chmod((elsewhere / "sub").c_str(), 0755), 0);
  make_file(elsewhere / "notes.txt", 0644);
  auto untouched = [&](const std::string& what) {
    EXPECT_EQ(mode_of(elsewhere), 0755) << what;
    EXPECT_EQ(mode_of(elsewhere / "sub"), 0755) << what;
    EXPECT_EQ(mode_of(elsewhere / "notes.txt"), 0644) << what;
    EXPECT_FALSE(fs::exists(elsewhere / "webview")) << what;
  };

  // The data folder itself a link: refused, nothing changed through it, and
  // no profile there.
  fs::create_directory_symlink(elsewhere, root_ / "data-link");
  EXPECT_FALSE(make_private_dir(root_ / "data-link").has_value());
  EXPECT_FALSE(private_profile_dir(root_ / "data-link", "webview").has_value());
  untouched("data folder a link");

  // The profile folder a link (or a file) inside a real data folder: moved
  // aside, and a private folder of its own made in its place.
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> plant;
  };
  const Case cases[] = {
      {"a link to a folder", [&](const fs::path& p) { fs::create_directory_symlink(elsewhere, p); }},
      {"a dangling link", [&](const fs::path& p) { fs::create_symlink(root_ / "nowhere", p); }},
      {"a file", [&](const fs::path& p) { make_file(p, 0644); }},
  };
  for (const auto& c : cases) {
    fs::path data = root_ / ("data-" + std::string(c.what));
    ASSERT_TRUE(make_private_dir(data).has_value());
    c.plant(data / "webview");
    auto profile = private_profile_dir(data, "webview");
    ASSERT_TRUE(profile.has_value()) << c.what << ": " << profile.error();
    EXPECT_EQ(*profile, data / "webview") << c.what;
    EXPECT_FALSE(fs::is_symlink(data / "webview")) << c.what;
    EXPECT_TRUE(fs::is_directory(data / "webview")) << c.what;
    EXPECT_EQ(mode_of(data / "webview"), 0700) << c.what;
    EXPECT_TRUE(fs::is_symlink(data / "webview.moved-aside") || fs::is_regular_file(data / "webview.moved-aside"))
        << c.what << ": what was there is kept aside";
    untouched(c.what);
  }
}

TEST_F(PrivateDir, LeavesTheProcessUmaskAlone) {
  for (mode_t mask : {mode_t{022}, mode_t{002}, mode_t{027}}) {
    umask(mask);
    ASSERT_TRUE(make_private_dir(root_ / ("data-" + std::to_string(mask))).has_value());
    mode_t now = umask(mask);
    EXPECT_EQ(now, mask) << "files the user saves keep the usual modes";
  }
}

TEST_F(PrivateDir, FailsWhenTheFolderCannotBeMade) {
  make_file(root_ / "file", 0644);
  EXPECT_FALSE(make_private_dir(root_ / "file" / "data").has_value());
}

}  // namespace
}  // namespace zorvan
