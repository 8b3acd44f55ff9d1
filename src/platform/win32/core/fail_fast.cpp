// Fail-fast termination on Windows: the message goes straight to the standard
// error handle, then the process is torn down by the system without running
// any handler, destructor or exit routine.
#include "platform/fail_fast.h"

#include <windows.h>

namespace zorvan {

[[noreturn]] void fail_fast(std::string_view message) {
  if (HANDLE err = GetStdHandle(STD_ERROR_HANDLE); err != nullptr && err != INVALID_HANDLE_VALUE) {
    auto put = [err](const char* data, std::size_t size) {
      while (size > 0) {
        DWORD written = 0;
        const DWORD chunk = size > 0x10000 ? 0x10000 : static_cast<DWORD>(size);
        if (!WriteFile(err, data, chunk, &written, nullptr) || written == 0) return;
        data += written;
        size -= written;
      }
    };
    put(message.data(), message.size());
    put("\n", 1);
  }
  RaiseFailFastException(nullptr, nullptr, 0);
  // Not reached; kept for systems where the call above returns (the status
  // is the one a fail-fast termination ends with).
  TerminateProcess(GetCurrentProcess(), 0xC0000602u);
  __builtin_unreachable();
}

}  // namespace zorvan
