// A launch of the single-instance service on its own, for the tests:
//   instance_probe <result file> <identifier> <wait ms> [argument]...
// It claims the identifier with its whole argument list and working
// directory. The first instance writes "<result file>.claimed" ("claimed
// <its process id>" and a line end) once it holds the claim, then waits for one hand-over (or the time given) and
// writes
// {"role":"primary","received":[{"args":[...],"cwd":"..."}]}; a later launch
// hands over and writes {"role":"secondary"}. Exit status 0 in both cases.
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/core/text.h"
#include "platform/win32/instance/single_instance.h"

// After windows.h, which it relies on.
#include <shellapi.h>

int main() {
  int argc = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (wide == nullptr || argc < 4) return 2;
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(zorvan::win32::to_utf8(wide[i]));
  LocalFree(wide);
  const std::string result = args[1];
  const std::string identifier = args[2];
  const int wait_ms = std::stoi(args[3]);
  std::wstring cwd(GetCurrentDirectoryW(0, nullptr), L'\0');
  cwd.resize(GetCurrentDirectoryW(static_cast<DWORD>(cwd.size()), cwd.data()));

  std::mutex mutex;
  std::condition_variable arrived;
  zorvan::Json received = zorvan::Json::array();
  zorvan::PipeSingleInstance service([&](zorvan::HandOver hand_over) {
    std::lock_guard lock(mutex);
    received.push_back({{"args", hand_over.args}, {"cwd", hand_over.cwd}});
    arrived.notify_all();
  });
  auto role = service.claim(identifier, args, zorvan::win32::to_utf8(cwd));
  if (!role) {
    std::ofstream(std::filesystem::path(zorvan::win32::to_wide(result)))
        << zorvan::Json{{"error", role.error()}}.dump();
    return 3;
  }
  zorvan::Json out;
  if (*role == zorvan::SingleInstanceService::Role::primary) {
    std::ofstream(std::filesystem::path(zorvan::win32::to_wide(result + ".claimed")))
        << "claimed " << GetCurrentProcessId() << "\n";
    std::unique_lock lock(mutex);
    arrived.wait_for(lock, std::chrono::milliseconds(wait_ms), [&] { return !received.empty(); });
    out = {{"role", "primary"}, {"received", received}};
  } else {
    out = {{"role", "secondary"}};
  }
  std::ofstream(std::filesystem::path(zorvan::win32::to_wide(result))) << out.dump();
  return 0;
}
