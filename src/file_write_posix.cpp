// Atomic file replacement with POSIX calls.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "json_file.h"

namespace zorvan {

Status write_file_atomic(const std::filesystem::path& path, std::string_view content) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  // A name unique to this process and write, so concurrent writers never share it.
  static std::atomic<unsigned> counter{0};
  std::filesystem::path temp = path;
  temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(std::strerror(errno));
  const char* data = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::string error = std::strerror(errno);
      ::close(fd);
      ::unlink(temp.c_str());
      return fail(error);
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  // No fsync: the rename alone keeps readers from ever seeing a half-written
  // file if the process dies, and move events must stay cheap.
  if (::close(fd) != 0) {
    std::string error = std::strerror(errno);
    ::unlink(temp.c_str());
    return fail(error);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    std::string error = std::strerror(errno);
    ::unlink(temp.c_str());
    return fail(error);
  }
  return ok();
}

}  // namespace zorvan
