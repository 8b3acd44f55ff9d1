#include "platform/win32/update/apply_update.h"

// After windows.h, which they rely on.
#include <softpub.h>
#include <wintrust.h>

#include "platform/win32/core/handle.h"
#include "platform/win32/core/text.h"
#include "platform/win32/update/manifest_signature.h"

namespace zorvan::win32 {

Status check_authenticode(const std::filesystem::path& file) {
  WINTRUST_FILE_INFO file_info{};
  file_info.cbStruct = sizeof file_info;
  file_info.pcwszFilePath = file.c_str();
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  // The chain to a trusted root, without a revocation look-up over the
  // network at the shell's end (an offline machine would never update); the
  // signed manifest's SHA-256 is what names this exact file.
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file_info;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const LONG result = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  // An unsigned installer rests on the manifest's SHA-256 alone.
  if (result == ERROR_SUCCESS || result == TRUST_E_NOSIGNATURE) return ok();
  return fail("the installer's Authenticode signature is not trusted: " +
              error_text(static_cast<unsigned long>(result)));
}

std::wstring installer_command_line(const std::filesystem::path& installer, DWORD pid) {
  return L"\"" + installer.wstring() + L"\" /S /WAITPID=" + std::to_wstring(pid);
}

namespace {

Status verify_waiting(const std::filesystem::path& file, const update::WaitingUpdate& waiting) {
  Handle held(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!held.valid()) return fail("cannot open the waiting installer: " + error_text(GetLastError()));
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(held.get(), &size)) return fail("cannot size the waiting installer");
  update::UpdateManifest expected;
  expected.version = waiting.version;
  expected.installer_size = waiting.size;
  expected.installer_sha256 = waiting.sha256;
  if (auto checked = update::check_installer(expected, static_cast<std::uint64_t>(size.QuadPart),
                                             [&] { return sha256_of_file(file); });
      !checked) {
    return checked;
  }
  return check_authenticode(file);
}

}  // namespace

Result<std::filesystem::path> apply_waiting_update(const update::UpdateStore& store, const update::Version& running) {
  const auto waiting = store.waiting();
  if (!waiting) return fail("no update waits");
  if (!(running < waiting->version)) {
    store.drop_waiting();
    return fail("the waiting update is not newer than the running version");
  }
  const auto file = store.installer_path(waiting->version);
  // Held open without write or delete sharing from the check until the
  // installer has started, so that what runs is what was checked.
  Handle held(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!held.valid()) {
    store.drop_waiting();
    return fail("cannot open the waiting installer: " + error_text(GetLastError()));
  }
  if (auto verified = verify_waiting(file, *waiting); !verified) {
    held.close();
    store.drop_waiting();
    return fail(verified.error());
  }
  std::wstring command = installer_command_line(file, GetCurrentProcessId());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  const auto folder = store.folder().wstring();
  const DWORD detached = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
  // Out of any job the shell runs in, so that the installer outlives it;
  // where the job does not allow that, within it.
  BOOL started = CreateProcessW(file.c_str(), command.data(), nullptr, nullptr, FALSE,
                                detached | CREATE_BREAKAWAY_FROM_JOB, nullptr, folder.c_str(), &startup, &info);
  if (!started) {
    started = CreateProcessW(file.c_str(), command.data(), nullptr, nullptr, FALSE, detached, nullptr, folder.c_str(),
                             &startup, &info);
  }
  if (!started) return fail("cannot start the installer: " + error_text(GetLastError()));
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return file;
}

}  // namespace zorvan::win32
