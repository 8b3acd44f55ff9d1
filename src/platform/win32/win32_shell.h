// The whole run of the shell on Windows: the backend, the shell's start-up
// and loop, the update checks while it runs (when options are given), and at
// its end, once the windows are gone and the single-instance claim is
// released, the waiting installer.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/win32/update/updater.h"

namespace zorvan::win32 {

int run_win32_shell(std::vector<std::string> args, std::string cwd, std::optional<UpdaterOptions> updates);

// run_win32_shell with this process's arguments and working directory as the
// system gives them (UTF-16, turned into UTF-8).
int run_win32_shell_of_process(std::optional<UpdaterOptions> updates);

}  // namespace zorvan::win32
