#include "platform/win32/win32_shell.h"

#include <windows.h>
// After windows.h, which it relies on.
#include <shellapi.h>

#include <cstdio>
#include <memory>

#include "platform/win32/core/text.h"
#include "platform/win32/update/apply_update.h"
#include "platform/win32/update/update_policy.h"
#include "platform/win32/win32_backend.h"
#include "shell.h"

namespace zorvan::win32 {

int run_win32_shell(std::vector<std::string> args, std::string cwd, std::optional<UpdaterOptions> updates) {
  std::unique_ptr<Updater> updater;
  bool primary = false;
  auto backend = make_win32_backend([&](Backend& started) {
    // Only the instance that holds the claim checks: a second launch hands
    // over and ends.
    primary = true;
    if (updates) updater = std::make_unique<Updater>(*updates, started.loop());
  });
  const int status = run_shell(*backend, std::move(args), std::move(cwd));
  updater.reset();
  // The windows go and the claim is released with the backend.
  backend.reset();
  // A trader who ended the shell: the waiting installer runs now. It waits
  // for this process to end before it replaces anything.
  if (primary && status == 0 && updates && !updates_disabled_by_policy()) {
    const update::UpdateStore store(updates->folder);
    if (auto started = apply_waiting_update(store, updates->running); started) {
      std::fprintf(stderr, "update: started %s\n", started->string().c_str());
    } else if (started.error() != "no update waits") {
      std::fprintf(stderr, "update: %s\n", started.error().c_str());
    }
  }
  return status;
}

int run_win32_shell_of_process(std::optional<UpdaterOptions> updates) {
  std::vector<std::string> args;
  int argc = 0;
  if (LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc)) {
    for (int i = 0; i < argc; ++i) args.push_back(to_utf8(argv[i]));
    LocalFree(argv);
  }
  std::wstring cwd(GetCurrentDirectoryW(0, nullptr), L'\0');
  cwd.resize(GetCurrentDirectoryW(static_cast<DWORD>(cwd.size()), cwd.data()));
  return run_win32_shell(std::move(args), to_utf8(cwd), std::move(updates));
}

}  // namespace zorvan::win32
