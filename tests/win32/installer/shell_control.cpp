// Drives an installed shell for the installer's update round trip
// (tests/win32/installer/run_installer_test.py) the way a trader does, and
// reads versions back as Windows reports them:
//
//   shell_control running SECONDS    waits for the shell's main window to show
//                                    and prints the file version of the program
//                                    that shows it ("0.5.1.0"), then that
//                                    program's path, one line each
//   shell_control close SECONDS      waits for that window and closes it as its
//                                    close button does (WM_CLOSE)
//   shell_control file-version PATH  prints the file version of PATH
//
// Exit status 0, else 1 with the reason on standard error.
#include <windows.h>
// After windows.h, which they rely on.
#include <shellapi.h>
#include <winver.h>

#include <chrono>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "../shell_window.h"

namespace {

// The fixed file version of a program's version resource as "a.b.c.d", or
// empty when it has none.
std::wstring file_version(const std::wstring& path) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) return {};
  std::vector<unsigned char> data(size);
  if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data())) return {};
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length) || info == nullptr ||
      length < sizeof *info) {
    return {};
  }
  return std::to_wstring(HIWORD(info->dwFileVersionMS)) + L"." + std::to_wstring(LOWORD(info->dwFileVersionMS)) + L"." +
         std::to_wstring(HIWORD(info->dwFileVersionLS)) + L"." + std::to_wstring(LOWORD(info->dwFileVersionLS));
}

// The program file of the process that owns window.
std::wstring program_of(HWND window) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  HANDLE handle = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process);
  if (handle == nullptr) return {};
  std::wstring path(32768, L'\0');
  DWORD n = static_cast<DWORD>(path.size());
  const bool ok = QueryFullProcessImageNameW(handle, 0, path.data(), &n);
  CloseHandle(handle);
  if (!ok) return {};
  path.resize(n);
  return path;
}

int fail(const std::wstring& why) {
  std::fwprintf(stderr, L"shell_control: %ls\n", why.c_str());
  return 1;
}

int print(const std::wstring& text) {
  std::wprintf(L"%ls\n", text.c_str());
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main() {
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (argv == nullptr || count != 3) return fail(L"usage: shell_control running|close SECONDS | file-version PATH");
  const std::wstring command = argv[1];
  const std::wstring argument = argv[2];
  LocalFree(argv);

  if (command == L"file-version") {
    const std::wstring version = file_version(argument);
    return version.empty() ? fail(L"no version resource in " + argument) : print(version);
  }
  if (command != L"running" && command != L"close") return fail(L"unknown command " + command);
  const auto limit = std::chrono::seconds(std::wcstol(argument.c_str(), nullptr, 10));
  HWND window = zorvan::testing::shell_window(0, L"Zorvan Exchange", limit);
  if (window == nullptr) return fail(L"no main window of the shell showed");
  if (command == L"close") {
    return PostMessageW(window, WM_CLOSE, 0, 0) ? 0 : fail(L"the main window took no message");
  }
  const std::wstring program = program_of(window);
  if (program.empty()) return fail(L"the shell's program file cannot be named");
  const std::wstring version = file_version(program);
  return version.empty() ? fail(L"no version resource in " + program) : print(version + L"\n" + program);
}
