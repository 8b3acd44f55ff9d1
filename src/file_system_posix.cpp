// The file calls of file_system.h on POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "file_system.h"

namespace zorvan::fs {

namespace {

std::unexpected<std::string> system_error(int error) { return fail(std::strerror(error)); }

// Closes a descriptor when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the outcome (a delayed write error shows here).
  int close() {
    int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

// Longest chain of links followed, as the system itself allows.
constexpr int MAX_LINKS = 40;

}  // namespace

FileRead read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
  // O_NONBLOCK: opening a named pipe would otherwise wait for a writer.
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {FileRead::State::missing, {}};
    // A socket cannot be opened at all; tell it from a file without access.
    return {entry_kind(path) == EntryKind::regular ? FileRead::State::unusable : FileRead::State::not_regular, {}};
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return {FileRead::State::unusable, {}};
  if (!S_ISREG(info.st_mode)) return {FileRead::State::not_regular, {}};
  // The size may change while reading, so the reading itself is bounded: at
  // most one byte more than allowed, which tells that the file is too large.
  std::string bytes;
  std::size_t expected = static_cast<std::size_t>(info.st_size);
  bytes.resize(std::min(expected, max_bytes) + 1);
  std::size_t filled = 0;
  while (true) {
    if (filled == bytes.size()) {
      if (bytes.size() > max_bytes) return {FileRead::State::unusable, {}};
      bytes.resize(std::min(bytes.size() * 2, max_bytes + 1));
    }
    ssize_t n = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {FileRead::State::unusable, {}};
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  bytes.resize(filled);
  return {FileRead::State::read, std::move(bytes)};
}

Result<std::filesystem::path> resolve_links(const std::filesystem::path& path) {
  std::filesystem::path current = path;
  for (int hop = 0; hop < MAX_LINKS; ++hop) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0) {
      if (errno == ENOENT) return current;  // a new file, or a link to one yet to be made
      return system_error(errno);
    }
    if (!S_ISLNK(info.st_mode)) return current;
    std::string target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
    ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
    if (n < 0) return system_error(errno);
    if (static_cast<std::size_t>(n) >= target.size()) return fail("a link changed while it was read");
    target.resize(static_cast<std::size_t>(n));
    std::filesystem::path next = target;
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  return system_error(ELOOP);
}

EntryKind entry_kind(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return EntryKind::none;
  return S_ISREG(info.st_mode) ? EntryKind::regular : EntryKind::other;
}

Status create_private_directories(const std::filesystem::path& folder) {
  if (folder.empty()) return ok();
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0) return S_ISDIR(info.st_mode) ? ok() : system_error(ENOTDIR);
  if (folder.has_parent_path() && folder.parent_path() != folder) {
    if (auto parent = create_private_directories(folder.parent_path()); !parent) return parent;
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return system_error(errno);
  // The new entry lasts through a power cut only once its parent is flushed.
  (void)sync_directory(folder.parent_path());
  return ok();
}

Status write_new_private_file(const std::filesystem::path& path, std::string_view content) {
  Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return system_error(errno);
  auto give_up = [&](int error) {
    fd.close();
    ::unlink(path.c_str());
    return system_error(error);
  };
  const char* data = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(fd.get(), data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return give_up(errno);
    if (n == 0) return give_up(EIO);
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  // A failed flush (an I/O error) must not replace a good file; a file system
  // that cannot flush at all says EINVAL and is written as it is.
  if (::fsync(fd.get()) != 0 && errno != EINVAL) return give_up(errno);
  if (fd.close() != 0) {
    int error = errno;
    ::unlink(path.c_str());
    return system_error(error);
  }
  return ok();
}

Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return system_error(errno);
  return ok();
}

Status sync_directory(const std::filesystem::path& folder) {
  Descriptor fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return system_error(errno);
  if (::fsync(fd.get()) != 0) return system_error(errno);
  return ok();
}

Status remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return system_error(errno);
  return ok();
}

std::vector<std::string> list_directory(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

std::uint64_t process_id() { return static_cast<std::uint64_t>(::getpid()); }

}  // namespace zorvan::fs
