#include "platform/fail_fast.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>

namespace zorvan {

[[noreturn]] void fail_fast(std::string_view message) {
  // write(2) directly: no stream buffers, nothing that could run destructors.
  auto put = [](const char* data, std::size_t size) {
    while (size > 0) {
      ssize_t n = ::write(STDERR_FILENO, data, size);
      if (n <= 0) return;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
  };
  put(message.data(), message.size());
  put("\n", 1);
  // SIGABRT without core dump noise or handlers: restore the default action first.
  std::signal(SIGABRT, SIG_DFL);
  std::abort();
}

}  // namespace zorvan
