// Finding a window of the shell that a test started as a process of its own.
#pragma once

#include <windows.h>

#include <chrono>
#include <string>

namespace zorvan::testing {

// The shell's visible window (its own window class) of one process (0: of
// any process) with this title, once it shows; nullptr when none has within
// limit.
inline HWND shell_window(DWORD process, const std::wstring& title,
                         std::chrono::seconds limit = std::chrono::seconds(30)) {
  struct Search {
    DWORD process;
    const std::wstring* title;
    HWND found;
  } search{process, &title, nullptr};
  const auto end = std::chrono::steady_clock::now() + limit;
  while (search.found == nullptr && std::chrono::steady_clock::now() < end) {
    EnumWindows(
        [](HWND hwnd, LPARAM data) -> BOOL {
          auto* s = reinterpret_cast<Search*>(data);
          DWORD owner = 0;
          GetWindowThreadProcessId(hwnd, &owner);
          wchar_t cls[64]{}, text[256]{};
          GetClassNameW(hwnd, cls, 64);
          GetWindowTextW(hwnd, text, 256);
          if ((s->process == 0 || owner == s->process) && std::wstring(cls) == L"ZorvanWindow" && *s->title == text &&
              IsWindowVisible(hwnd)) {
            s->found = hwnd;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    if (search.found == nullptr) Sleep(50);
  }
  return search.found;
}

}  // namespace zorvan::testing
