// The per-user lock and hand-over socket: the message format, the privacy of
// the folder, and who may hand anything over.
#include "platform/gtk/instance/local_instance_channel.h"

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace zorvan {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/zorvan-channel-XXXXXX";
    path_ = g_mkdtemp(pattern);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string u32(std::uint32_t v) {
  return {static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff), static_cast<char>((v >> 16) & 0xff),
          static_cast<char>(v >> 24)};
}

std::string message(const std::string& body) { return "ZVH1" + u32(static_cast<std::uint32_t>(body.size())) + body; }

TEST(HandOverMessage, CarriesEveryTextAsItIs) {
  std::vector<LocalHandOver> cases{
      {{{"/usr/bin/zorvan-exchange"}, "/"}, ""},
      {{{"exe", "", "zorvan://x?code=1&next=/terminal", std::string("nul\0inside", 10), "\xff\xfe not UTF-8"},
        "/home/u/dir with space"},
       "launcher-1_TIME42"},
      {{{}, ""}, ""},
  };
  for (const auto& c : cases) {
    std::string bytes = encode_hand_over(c);
    auto size = hand_over_size(bytes.substr(0, 8));
    ASSERT_TRUE(size && *size);
    EXPECT_EQ(**size, bytes.size());
    auto back = decode_hand_over(bytes);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->hand_over.args, c.hand_over.args);
    EXPECT_EQ(back->hand_over.cwd, c.hand_over.cwd);
    EXPECT_EQ(back->activation_token, c.activation_token);
  }
}

TEST(HandOverMessage, RefusesWhatIsOutOfPlace) {
  std::string one_arg = u32(1) + u32(1) + "a" + u32(1) + "/" + u32(0);
  std::string good = message(one_arg);
  ASSERT_TRUE(decode_hand_over(good));
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::vector<Case> cases{
      {"another header", "ZVH2" + good.substr(4)},
      {"cut short", good.substr(0, good.size() - 1)},
      {"followed by more", good + "x"},
      {"a body without the token", message(u32(1) + u32(1) + "a" + u32(1) + "/")},
      {"an argument longer than the body", message(u32(1) + u32(1000) + "a" + u32(1) + "/" + u32(0))},
      {"more arguments than the body can hold", message(u32(0x40000000) + u32(0) + u32(0))},
      {"texts left over", message(one_arg + u32(0))},
      {"an empty body", message("")},
  };
  for (const auto& c : cases) EXPECT_FALSE(decode_hand_over(c.bytes)) << c.what;
  EXPECT_FALSE(hand_over_size("ZVH1" + u32(static_cast<std::uint32_t>(MAX_HAND_OVER_BYTES)))) << "over the limit";
  EXPECT_FALSE(hand_over_size("XV")) << "not ours from the first byte";
  auto early = hand_over_size("ZVH1\x05");
  ASSERT_TRUE(early);
  EXPECT_FALSE(*early) << "the header is not whole yet";
}

TEST(LocalInstanceChannel, KeepsItsFolderPrivateAndHoldsTheLockAlone) {
  TempDir temp;
  fs::path dir = temp.path() / "missing" / "app";
  auto first = LocalInstanceChannel::open(dir);
  ASSERT_TRUE(first) << first.error();
  struct stat info {};
  ASSERT_EQ(::stat(dir.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // A folder left open to others is closed again.
  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  auto second = LocalInstanceChannel::open(dir);
  ASSERT_TRUE(second) << second.error();
  ASSERT_EQ(::stat(dir.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  EXPECT_TRUE((*first)->try_lock());
  EXPECT_FALSE((*second)->try_lock()) << "one holder at a time, within a process too";
  first->reset();
  EXPECT_TRUE((*second)->try_lock()) << "the lock goes with its holder";

  // A link in place of the folder is not followed: it is replaced by a
  // folder of its own, and its target gets nothing.
  fs::create_directory(temp.path() / "target");
  fs::create_symlink(temp.path() / "target", temp.path() / "link");
  auto through_link = LocalInstanceChannel::open(temp.path() / "link");
  ASSERT_TRUE(through_link) << through_link.error();
  EXPECT_FALSE(fs::is_symlink(temp.path() / "link"));
  EXPECT_TRUE(fs::is_empty(temp.path() / "target"));
  // Nor is a link in place of the lock file, and a lock through it is the
  // real one.
  fs::create_directory(temp.path() / "planted");
  {
    std::FILE* f = std::fopen((temp.path() / "victim").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  ::chmod((temp.path() / "victim").c_str(), 0644);
  fs::create_symlink(temp.path() / "victim", temp.path() / "planted" / "instance.lock");
  auto planted = LocalInstanceChannel::open(temp.path() / "planted");
  ASSERT_TRUE(planted) << planted.error();
  EXPECT_FALSE(fs::is_symlink(temp.path() / "planted" / "instance.lock"));
  ASSERT_EQ(::stat((temp.path() / "victim").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  auto again = LocalInstanceChannel::open(temp.path() / "planted");
  ASSERT_TRUE(again);
  EXPECT_TRUE((*planted)->try_lock());
  EXPECT_FALSE((*again)->try_lock());

  // A folder that belongs to someone else is not used.
  if (geteuid() == 0) {
    fs::create_directory(temp.path() / "theirs");
    ASSERT_EQ(::chown((temp.path() / "theirs").c_str(), 65534, 65534), 0);
    EXPECT_FALSE(LocalInstanceChannel::open(temp.path() / "theirs"));
  }
}

TEST(LocalInstanceChannel, TakesHandOversOnlyFromThisUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TempDir temp;
  auto channel = LocalInstanceChannel::open(temp.path() / "app");
  ASSERT_TRUE(channel);
  ASSERT_TRUE((*channel)->try_lock());
  std::vector<LocalHandOver> taken;
  ASSERT_TRUE((*channel)->listen([&](LocalHandOver m) { taken.push_back(std::move(m)); }));
  // Opened to everyone for this test, so that only the peer check is left.
  ASSERT_EQ(::chmod(temp.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod((temp.path() / "app").c_str(), 0777), 0);
  ASSERT_EQ(::chmod((*channel)->socket_path().c_str(), 0777), 0);

  // The child writes a whole message and reads the answer: 0 when it was
  // confirmed, 1 when the connection was closed on it instead.
  std::string bytes = encode_hand_over({{{"exe", "handed over"}, "/"}, ""});
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, (*channel)->socket_path().c_str());
  auto send_as = [&](uid_t uid) {
    pid_t pid = ::fork();
    if (pid == 0) {
      if (uid != 0 && (::setgid(uid) != 0 || ::setuid(uid) != 0)) ::_exit(3);
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(4);
      // A connection closed before the message went out is a launch turned
      // away as well.
      ::signal(SIGPIPE, SIG_IGN);
      if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) ::_exit(1);
      char answer = 1;
      ::_exit(::read(fd, &answer, 1) == 1 && answer == 0 ? 0 : 1);
    }
    int status = -1;
    // The loop runs here while the child waits for its answer.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(send_as(65534), 1) << "another user is turned away";
  EXPECT_TRUE(taken.empty());
  EXPECT_EQ(send_as(0), 0);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].hand_over.args, (std::vector<std::string>{"exe", "handed over"}));
}

// Runs the loop until child (a process that sends one hand-over) ends; its
// exit status: 0 when the hand-over was confirmed.
int wait_for_sender(pid_t pid) {
  int status = -1;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(LocalInstanceChannel, IdleConnectionsDoNotHoldUpALaunch) {
  struct Case {
    const char* what;
    std::size_t name_length;  // of the folder's last part
  };
  // A short path, and one too long for a socket address (108 bytes).
  const Case cases[] = {{"short path", 3}, {"path too long for a socket address", 150}};
  for (const auto& c : cases) {
    TempDir temp;
    auto channel = LocalInstanceChannel::open(temp.path() / std::string(c.name_length, 'd'));
    ASSERT_TRUE(channel) << c.what << ": " << channel.error();
    ASSERT_TRUE((*channel)->try_lock());
    std::vector<LocalHandOver> taken;
    ASSERT_TRUE((*channel)->listen([&](LocalHandOver m) { taken.push_back(std::move(m)); })) << c.what;
    auto sender = LocalInstanceChannel::open(temp.path() / std::string(c.name_length, 'd'));
    ASSERT_TRUE(sender);

    // Twenty connections of this user that never say anything.
    std::vector<int> idle;
    const std::string path = (*channel)->socket_path().native();
    for (int i = 0; i < 20; ++i) {
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::string text = path.size() < sizeof address.sun_path ? path : "";
      if (text.empty()) {
        // Reached the way a launch reaches it, through the folder.
        int dir = ::open((temp.path() / std::string(c.name_length, 'd')).c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(dir, 0);
        text = "/proc/self/fd/" + std::to_string(dir) + "/instance.sock";
        idle.push_back(dir);
      }
      std::strcpy(address.sun_path, text.c_str());
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << c.what;
      idle.push_back(fd);
    }
    gint64 settle = g_get_monotonic_time() + 200 * 1000;
    while (g_get_monotonic_time() < settle) {
      if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }

    pid_t pid = ::fork();
    if (pid == 0) {
      auto sent =
          (*sender)->send({{{"exe", "late"}, "/"}, ""}, std::chrono::steady_clock::now() + std::chrono::seconds(30));
      ::_exit(sent == LocalInstanceChannel::Sent::delivered ? 0 : 1);
    }
    EXPECT_EQ(wait_for_sender(pid), 0) << c.what << ": the launch is taken at once";
    ASSERT_EQ(taken.size(), 1u) << c.what;
    EXPECT_EQ(taken[0].hand_over.args, (std::vector<std::string>{"exe", "late"})) << c.what;
    for (int fd : idle) ::close(fd);
  }
}

}  // namespace
}  // namespace zorvan
