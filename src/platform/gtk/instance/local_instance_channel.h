// One shell per user without any bus: a folder that only the user can enter
// holds a lock file, which the running shell keeps locked for its whole life,
// and a Unix socket on which it takes later launches' command lines. The
// kernel drops the lock when the process ends, however it ends, so a crashed
// shell never blocks the next launch.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace zorvan {

// A file descriptor, closed with its owner.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  ~UniqueFd();
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// What one hand-over carries: the whole command line, the working directory
// and the startup-notification id of the launch (empty when none).
struct LocalHandOver {
  HandOver hand_over;
  std::string activation_token;
};

// The largest message taken; a command line is far smaller.
constexpr std::size_t MAX_HAND_OVER_BYTES = 64u << 20;

// The message for a hand-over: "ZVH1", the body's length, then the body: the
// argument count, each argument, the working directory and the token, every
// count and length four bytes, least significant first.
std::string encode_hand_over(const LocalHandOver& message);
// The whole message's size once its header has arrived; none before. An
// error for a header that is not ours or announces more than the limit.
Result<std::optional<std::size_t>> hand_over_size(std::string_view received);
// Reads one whole message; an error when any part of it is out of place.
Result<LocalHandOver> decode_hand_over(std::string_view message);

// Where the lock and the socket may live, in order: $XDG_RUNTIME_DIR/<identifier>
// (when set to an absolute path) and the user's cache folder/<identifier>.
std::vector<std::filesystem::path> instance_dirs(std::string_view identifier);
// The first of them.
std::filesystem::path default_instance_dir(std::string_view identifier);

class LocalInstanceChannel {
 public:
  using Deliver = std::function<void(LocalHandOver)>;

  // Creates the folder if needed (mode 0700) and opens the lock file. Fails
  // when the folder belongs to another user or cannot be made private. A
  // symbolic link in place of the folder (in a parent folder only this user
  // can change) or of the lock file is removed, never followed.
  static Result<std::unique_ptr<LocalInstanceChannel>> open(const std::filesystem::path& dir);
  ~LocalInstanceChannel();
  LocalInstanceChannel(const LocalInstanceChannel&) = delete;
  LocalInstanceChannel& operator=(const LocalInstanceChannel&) = delete;

  // Takes the lock without waiting; true when this process holds it now.
  bool try_lock();
  bool locked() const { return locked_; }
  // Lets go of the lock (before listening).
  void unlock();

  // For the lock holder: replaces whatever socket a previous holder left and
  // takes hand-overs on it from the thread-default main context, each one
  // given to deliver once it has arrived whole from a process of this user.
  Status listen(Deliver deliver);

  enum class Sent { delivered, unreachable };
  // For a later launch: sends the hand-over and waits, until deadline, for the
  // running shell to confirm it. unreachable when nobody listens (yet) or the
  // listener is not a process of this user.
  Sent send(const LocalHandOver& message, std::chrono::steady_clock::time_point deadline) const;

  const std::filesystem::path& socket_path() const { return socket_path_; }
  // How many later launches are connected and not done yet.
  std::size_t connections() const { return connections_.size(); }

 private:
  struct Connection;
  friend struct ChannelAccess;
  LocalInstanceChannel(UniqueFd dir, UniqueFd lock, std::filesystem::path socket_path);
  void drop(Connection* connection);

  UniqueFd dir_;
  UniqueFd lock_;
  std::filesystem::path socket_path_;
  bool locked_ = false;
  UniqueFd listener_;
  unsigned listen_source_ = 0;
  Deliver deliver_;
  std::map<Connection*, std::unique_ptr<Connection>> connections_;
};

}  // namespace zorvan
