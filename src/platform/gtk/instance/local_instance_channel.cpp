#include "platform/gtk/instance/local_instance_channel.h"

#include <errno.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace zorvan {

namespace {

constexpr char MAGIC[] = {'Z', 'V', 'H', '1'};
constexpr std::size_t HEADER_BYTES = 8;
constexpr char LOCK_NAME[] = "instance.lock";
constexpr char SOCKET_NAME[] = "instance.sock";
// A later launch that connected but has not sent its whole message by then
// is dropped, so a stuck peer cannot hold a connection for ever.
constexpr unsigned CONNECTION_SECONDS = 30;
// At most this many at once; a new launch then takes the place of the one
// that has been silent longest, so idle connections never turn launches away.
constexpr std::size_t MAX_CONNECTIONS = 16;
// Read per wake-up of the loop, so one large message does not hold it up.
constexpr std::size_t READ_PER_WAKE = 1u << 20;
constexpr char ACK = '\0';

void put_u32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

std::uint32_t get_u32(std::string_view in, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
  return value;
}

// Reads the texts of a message body in order; any read past the end fails.
class BodyReader {
 public:
  explicit BodyReader(std::string_view body) : body_(body) {}
  std::optional<std::uint32_t> count() {
    if (body_.size() - at_ < 4) return std::nullopt;
    std::uint32_t value = get_u32(body_, at_);
    at_ += 4;
    return value;
  }
  std::optional<std::string> text() {
    auto length = count();
    if (!length || body_.size() - at_ < *length) return std::nullopt;
    std::string value(body_.substr(at_, *length));
    at_ += *length;
    return value;
  }
  bool done() const { return at_ == body_.size(); }

 private:
  std::string_view body_;
  std::size_t at_ = 0;
};

bool peer_is_this_user(int fd) {
  struct ucred peer {};
  socklen_t size = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer) return false;
  return peer.uid == geteuid();
}

// The socket's address: its path, or, when that is too long for an address,
// the same file reached through this process's descriptor of the folder.
std::optional<sockaddr_un> socket_address(const std::filesystem::path& path, int dir_fd) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string text = path.native();
  if (text.size() >= sizeof address.sun_path) {
    text = "/proc/self/fd/" + std::to_string(dir_fd) + "/" + path.filename().native();
  }
  if (text.size() >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// Opens the folder at dir without following a link. A link in its place is
// removed and a folder made instead, when the parent folder is this user's
// and no one else may change it.
UniqueFd open_folder(const std::filesystem::path& dir) {
  UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder || (errno != ELOOP && errno != ENOTDIR)) return folder;
  const int saved = errno;
  UniqueFd parent(::open(dir.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat info {};
  const std::string name = dir.filename().native();
  if (!parent || ::fstat(parent.get(), &info) != 0 || info.st_uid != geteuid() || (info.st_mode & 022) != 0 ||
      ::fstatat(parent.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(info.st_mode)) {
    errno = saved;
    return folder;
  }
  // unlinkat never removes a folder, so a launch that finds a folder made
  // here meanwhile leaves it be.
  if (::unlinkat(parent.get(), name.c_str(), 0) != 0 && errno != ENOENT) return folder;
  if (::mkdirat(parent.get(), name.c_str(), 0700) != 0 && errno != EEXIST) return folder;
  return UniqueFd(::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Opens the lock file in the folder without following a link; a link in its
// place is removed first, while the folder itself is locked, so that no
// launch removes a lock file that another has just made.
UniqueFd open_lock_file(int folder) {
  UniqueFd lock(::openat(folder, LOCK_NAME, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (lock || errno != ELOOP) return lock;
  if (::flock(folder, LOCK_EX) != 0) return lock;
  struct stat info {};
  if (::fstatat(folder, LOCK_NAME, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
    (void)::unlinkat(folder, LOCK_NAME, 0);
  }
  lock = UniqueFd(::openat(folder, LOCK_NAME, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  const int saved = errno;
  (void)::flock(folder, LOCK_UN);
  errno = saved;
  return lock;
}

int remaining_ms(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 1 << 30));
}

// Waits for events on fd until the deadline; false when it passed first.
bool wait_for(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, remaining_ms(deadline));
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

}  // namespace

// ---------------------------------------------------------------- UniqueFd

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

// ---------------------------------------------------------------- wire format

std::string encode_hand_over(const LocalHandOver& message) {
  std::string body;
  put_u32(body, static_cast<std::uint32_t>(message.hand_over.args.size()));
  auto text = [&](const std::string& value) {
    put_u32(body, static_cast<std::uint32_t>(value.size()));
    body += value;
  };
  for (const auto& arg : message.hand_over.args) text(arg);
  text(message.hand_over.cwd);
  text(message.activation_token);
  std::string out(MAGIC, sizeof MAGIC);
  put_u32(out, static_cast<std::uint32_t>(body.size()));
  return out + body;
}

Result<std::optional<std::size_t>> hand_over_size(std::string_view received) {
  std::size_t have = std::min(received.size(), sizeof MAGIC);
  if (received.substr(0, have) != std::string_view(MAGIC, have)) return fail("not a hand-over");
  if (received.size() < HEADER_BYTES) return std::optional<std::size_t>{};
  std::size_t body = get_u32(received, sizeof MAGIC);
  if (body > MAX_HAND_OVER_BYTES - HEADER_BYTES) return fail("hand-over too large");
  return std::optional<std::size_t>{HEADER_BYTES + body};
}

Result<LocalHandOver> decode_hand_over(std::string_view message) {
  auto size = hand_over_size(message);
  if (!size) return fail(size.error());
  if (!*size || **size != message.size()) return fail("hand-over cut short or followed by more");
  BodyReader reader(message.substr(HEADER_BYTES));
  LocalHandOver out;
  auto count = reader.count();
  if (!count) return fail("hand-over without an argument count");
  // Each argument takes at least its four-byte length, which bounds the count
  // by the message's own size before anything is reserved.
  if (*count > (message.size() - HEADER_BYTES) / 4) return fail("hand-over argument count out of range");
  out.hand_over.args.reserve(*count);
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto arg = reader.text();
    if (!arg) return fail("hand-over argument cut short");
    out.hand_over.args.push_back(std::move(*arg));
  }
  auto cwd = reader.text();
  auto token = cwd ? reader.text() : std::nullopt;
  if (!token || !reader.done()) return fail("hand-over working directory or token out of place");
  out.hand_over.cwd = std::move(*cwd);
  out.activation_token = std::move(*token);
  return out;
}

std::vector<std::filesystem::path> instance_dirs(std::string_view identifier) {
  std::vector<std::filesystem::path> dirs;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') dirs.push_back(std::filesystem::path(runtime) / identifier);
  std::filesystem::path cache = std::filesystem::path(g_get_user_cache_dir()) / identifier;
  if (dirs.empty() || dirs.front() != cache) dirs.push_back(cache);
  return dirs;
}

std::filesystem::path default_instance_dir(std::string_view identifier) { return instance_dirs(identifier).front(); }

// ---------------------------------------------------------------- the channel

struct LocalInstanceChannel::Connection {
  LocalInstanceChannel* owner = nullptr;
  UniqueFd fd;
  std::string received;
  std::optional<std::size_t> expected;
  unsigned source = 0;
  unsigned timer = 0;
  gint64 last_heard = 0;
};

struct ChannelAccess {
  using Channel = LocalInstanceChannel;

  static gboolean on_accept(gint fd, GIOCondition, gpointer data) {
    auto* self = static_cast<Channel*>(data);
    for (;;) {
      int peer = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (peer < 0) {
        if (errno == EINTR) continue;
        return G_SOURCE_CONTINUE;  // EAGAIN, or an error of that one peer
      }
      UniqueFd owned(peer);
      // Only this user's own launches may hand anything over. A full channel
      // drops the connection silent longest to make room.
      if (!peer_is_this_user(peer)) continue;
      if (self->connections_.size() >= MAX_CONNECTIONS) {
        auto oldest = std::min_element(self->connections_.begin(), self->connections_.end(),
                                       [](auto& a, auto& b) { return a.second->last_heard < b.second->last_heard; });
        self->drop(oldest->first);
      }
      auto connection = std::make_unique<Channel::Connection>();
      Channel::Connection* c = connection.get();
      c->owner = self;
      c->fd = std::move(owned);
      c->source = g_unix_fd_add(peer, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_readable, c);
      c->timer = g_timeout_add_seconds(CONNECTION_SECONDS, on_timeout, c);
      c->last_heard = g_get_monotonic_time();
      self->connections_.emplace(c, std::move(connection));
    }
  }

  static gboolean on_readable(gint fd, GIOCondition, gpointer data) {
    auto* c = static_cast<Channel::Connection*>(data);
    char chunk[64 * 1024];
    std::size_t taken = 0;
    while (taken < READ_PER_WAKE) {
      ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
      if (n <= 0) return finish(c, false);  // closed, or failed, before a whole message
      taken += static_cast<std::size_t>(n);
      c->last_heard = g_get_monotonic_time();
      c->received.append(chunk, static_cast<std::size_t>(n));
      if (!c->expected) {
        auto size = hand_over_size(c->received);
        if (!size) return finish(c, false);
        c->expected = *size;
        if (c->expected) c->received.reserve(*c->expected);
      }
      if (c->expected && c->received.size() >= *c->expected) return finish(c, true);
    }
    return G_SOURCE_CONTINUE;
  }

  // Ends a connection from inside its read source, which the return value
  // removes; a whole message is confirmed and then delivered.
  static gboolean finish(Channel::Connection* c, bool whole) {
    Channel* self = c->owner;
    std::optional<LocalHandOver> message;
    if (whole) {
      if (auto decoded = decode_hand_over(c->received)) message = std::move(*decoded);
    }
    if (message) (void)!::write(c->fd.get(), &ACK, 1);
    c->source = 0;
    self->drop(c);
    if (message && self->deliver_) self->deliver_(std::move(*message));
    return G_SOURCE_REMOVE;
  }

  static gboolean on_timeout(gpointer data) {
    auto* c = static_cast<Channel::Connection*>(data);
    c->timer = 0;
    c->owner->drop(c);
    return G_SOURCE_REMOVE;
  }
};

LocalInstanceChannel::LocalInstanceChannel(UniqueFd dir, UniqueFd lock, std::filesystem::path socket_path)
    : dir_(std::move(dir)), lock_(std::move(lock)), socket_path_(std::move(socket_path)) {}

LocalInstanceChannel::~LocalInstanceChannel() {
  while (!connections_.empty()) drop(connections_.begin()->first);
  if (listen_source_ != 0) g_source_remove(listen_source_);
  // Still holding the lock, so no other shell has bound a socket of its own.
  if (listener_) ::unlinkat(dir_.get(), SOCKET_NAME, 0);
}

Result<std::unique_ptr<LocalInstanceChannel>> LocalInstanceChannel::open(const std::filesystem::path& dir) {
  if (g_mkdir_with_parents(dir.parent_path().c_str(), 0700) != 0) {
    return fail("cannot create " + dir.parent_path().string() + ": " + std::strerror(errno));
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail("cannot create " + dir.string() + ": " + std::strerror(errno));
  }
  UniqueFd folder = open_folder(dir);
  if (!folder) return fail("cannot open " + dir.string() + ": " + std::strerror(errno));
  struct stat info {};
  if (::fstat(folder.get(), &info) != 0 || info.st_uid != geteuid()) {
    return fail(dir.string() + " does not belong to this user");
  }
  // Nobody else may reach the lock or the socket.
  if ((info.st_mode & 077) != 0 && ::fchmod(folder.get(), 0700) != 0) {
    return fail("cannot make " + dir.string() + " private: " + std::strerror(errno));
  }
  UniqueFd lock = open_lock_file(folder.get());
  if (!lock) return fail("cannot open the lock in " + dir.string() + ": " + std::strerror(errno));
  if (::fstat(lock.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
    return fail("the lock in " + dir.string() + " is not a file of this user");
  }
  return std::unique_ptr<LocalInstanceChannel>(
      new LocalInstanceChannel(std::move(folder), std::move(lock), dir / SOCKET_NAME));
}

bool LocalInstanceChannel::try_lock() {
  if (locked_) return true;
  int rc = 0;
  do {
    rc = ::flock(lock_.get(), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  locked_ = rc == 0;
  return locked_;
}

void LocalInstanceChannel::unlock() {
  if (!locked_ || listener_) return;
  (void)::flock(lock_.get(), LOCK_UN);
  locked_ = false;
}

Status LocalInstanceChannel::listen(Deliver deliver) {
  if (!locked_) return fail("the lock is not held");
  if (listener_) return fail("already listening");
  auto address = socket_address(socket_path_, dir_.get());
  if (!address) return fail("the socket path is too long: " + socket_path_.string());
  // Whatever is there was left by an earlier holder of the lock.
  if (::unlinkat(dir_.get(), SOCKET_NAME, 0) != 0 && errno != ENOENT) {
    return fail("cannot remove the old socket: " + std::string(std::strerror(errno)));
  }
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return fail(std::string("socket: ") + std::strerror(errno));
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      ::listen(fd.get(), 64) != 0) {
    return fail("cannot listen on " + socket_path_.string() + ": " + std::strerror(errno));
  }
  deliver_ = std::move(deliver);
  listen_source_ = g_unix_fd_add(fd.get(), G_IO_IN, ChannelAccess::on_accept, this);
  listener_ = std::move(fd);
  return ok();
}

LocalInstanceChannel::Sent LocalInstanceChannel::send(const LocalHandOver& message,
                                                      std::chrono::steady_clock::time_point deadline) const {
  auto address = socket_address(socket_path_, dir_.get());
  if (!address) return Sent::unreachable;
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return Sent::unreachable;
  int rc = 0;
  do {
    rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
  } while (rc != 0 && errno == EINTR);
  // Nobody listening (a socket left by a crashed shell, or the running one
  // has not bound its own yet), or its queue is full: the caller tries again.
  if (rc != 0) return Sent::unreachable;
  if (!peer_is_this_user(fd.get())) return Sent::unreachable;
  std::string bytes = encode_hand_over(message);
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_for(fd.get(), POLLOUT, deadline)) return Sent::unreachable;
    } else {
      return Sent::unreachable;
    }
  }
  for (;;) {
    if (!wait_for(fd.get(), POLLIN, deadline)) return Sent::unreachable;
    char ack = 1;
    ssize_t n = ::read(fd.get(), &ack, 1);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return n == 1 && ack == ACK ? Sent::delivered : Sent::unreachable;
  }
}

void LocalInstanceChannel::drop(Connection* connection) {
  if (connection->source != 0) g_source_remove(connection->source);
  if (connection->timer != 0) g_source_remove(connection->timer);
  connections_.erase(connection);
}

}  // namespace zorvan
