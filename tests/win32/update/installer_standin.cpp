// Stands in for the real installer in the update tests: it records, beside
// itself in installer-ran.txt, its command line, whether a shell's
// single-instance claim was held when it started, and, after waiting for the
// process named by /WAITPID= as the real installer does, whether that
// process had ended.
#include <windows.h>

#include <cwchar>
#include <filesystem>
#include <fstream>
#include <string>

#include "config.h"
#include "platform/win32/core/text.h"
#include "platform/win32/desktop/known_folders.h"
#include "platform/win32/instance/single_instance.h"

int main() {
  using namespace zorvan;
  bool claim_held = false;
  if (auto name = instance_claim_name(APP_IDENTIFIER)) {
    if (HANDLE claim = OpenMutexW(SYNCHRONIZE, FALSE, name->c_str())) {
      claim_held = true;
      CloseHandle(claim);
    }
  }
  const std::wstring line = GetCommandLineW();
  bool starter_ended = false;
  if (const auto at = line.find(L"/WAITPID="); at != std::wstring::npos) {
    const DWORD pid = static_cast<DWORD>(std::wcstoul(line.c_str() + at + 9, nullptr, 10));
    if (HANDLE starter = OpenProcess(SYNCHRONIZE, FALSE, pid)) {
      starter_ended = WaitForSingleObject(starter, 120000) == WAIT_OBJECT_0;
      CloseHandle(starter);
    } else {
      starter_ended = true;  // gone already
    }
  }
  const auto self = executable_path();
  if (!self) return 1;
  std::ofstream out(self->parent_path() / L"installer-ran.txt");
  out << "claim_held=" << claim_held << "\nstarter_ended=" << starter_ended << "\ncommand_line=" << win32::to_utf8(line)
      << "\n";
  return 0;
}
