#include "platform/gtk/webext/end_with_parent.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace zorvan {

void end_with_parent() {
  const pid_t parent = ::getppid();
  // A descriptor of the parent process becomes readable when it ends. A
  // thread of its own waits on it, so a busy main thread delays nothing.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, parent, 0));
  // The parent may have ended already: this process then belongs to another.
  if (parent == 1 || ::getppid() != parent) ::_exit(0);
  std::thread([parent, pidfd] {
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      while (::poll(&p, 1, -1) < 0) {
      }
    } else {
      // Kernels without process descriptors: look now and then.
      while (::getppid() == parent) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::_exit(0);
  }).detach();
}

}  // namespace zorvan
