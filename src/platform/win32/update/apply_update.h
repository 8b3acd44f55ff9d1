// Runs the waiting installer when the shell ends, after its windows are gone
// and its single-instance claim is released: the file is checked once more
// (size, SHA-256, and its Authenticode signature where it carries one), then
// started silently and on its own, told to wait for this process to end
// before it replaces anything. What does not verify is removed, never run.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

#include "platform/types.h"
#include "update/update_store.h"
#include "update/version.h"

namespace zorvan::win32 {

// Success when the file carries no Authenticode signature or one that the
// system trusts; the system's reason otherwise.
Status check_authenticode(const std::filesystem::path& file);

// The installer's command line: silent, waiting for process pid.
std::wstring installer_command_line(const std::filesystem::path& installer, DWORD pid);

// Starts the installer that waits in store when it is newer than running and
// verifies; answers what was started, or why nothing was.
Result<std::filesystem::path> apply_waiting_update(const update::UpdateStore& store, const update::Version& running);

}  // namespace zorvan::win32
