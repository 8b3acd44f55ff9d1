// The shell's entry point on Windows: the argument list and the working
// directory as the system gives them (UTF-16, turned into UTF-8), and the
// run with this build's update checks.
#include <windows.h>
// After windows.h, which it relies on.
#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/win32/core/text.h"
#include "platform/win32/win32_shell.h"

int main() {
  std::vector<std::string> args;
  int argc = 0;
  if (LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc)) {
    for (int i = 0; i < argc; ++i) args.push_back(zorvan::win32::to_utf8(argv[i]));
    LocalFree(argv);
  }
  std::wstring cwd(GetCurrentDirectoryW(0, nullptr), L'\0');
  cwd.resize(GetCurrentDirectoryW(static_cast<DWORD>(cwd.size()), cwd.data()));
  return zorvan::win32::run_win32_shell(std::move(args), zorvan::win32::to_utf8(cwd),
                                        zorvan::win32::release_updater_options());
}
