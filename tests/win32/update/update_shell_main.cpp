// The shell as the update tests run it: the release program's run, with the
// update settings, folder and pace taken from the environment, so that a
// test points it at its loopback server, its own key and a fresh folder and
// does not wait hours for a second check. Built with the tests only; the
// release program takes none of this from its environment.
//
//   ZORVAN_TEST_UPDATE_URL       the manifest's address (loopback http)
//   ZORVAN_TEST_UPDATE_KEY       the public key, 128 hex digits
//   ZORVAN_TEST_UPDATE_DIR       where the installer waits
//   ZORVAN_TEST_UPDATE_EVERY_MS  the time before the first check and between checks
//   ZORVAN_TEST_UPDATE_STEP_MS   each network step's time-out
#include <windows.h>

#include <string>

#include "platform/win32/core/text.h"
#include "platform/win32/win32_shell.h"

namespace {

std::string environment(const wchar_t* name) {
  std::wstring value(32768, L'\0');
  const DWORD n = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
  if (n == 0 || n >= value.size()) return {};
  value.resize(n);
  return zorvan::win32::to_utf8(value);
}

}  // namespace

int main() {
  auto options = zorvan::win32::updater_options(zorvan::update::make_update_settings(
      environment(L"ZORVAN_TEST_UPDATE_URL"), environment(L"ZORVAN_TEST_UPDATE_KEY"), /*test_build=*/true));
  if (options) {
    options->allow_loopback_http = true;
    if (auto dir = environment(L"ZORVAN_TEST_UPDATE_DIR"); !dir.empty()) {
      options->folder = zorvan::win32::to_wide(dir);
    }
    if (auto every = environment(L"ZORVAN_TEST_UPDATE_EVERY_MS"); !every.empty()) {
      options->first_delay = options->interval = std::chrono::milliseconds(std::stoul(every));
    }
    if (auto step = environment(L"ZORVAN_TEST_UPDATE_STEP_MS"); !step.empty()) {
      options->limits.step_timeout = std::chrono::milliseconds(std::stoul(step));
      options->limits.deadline = 5 * options->limits.step_timeout;
    }
  }
  return zorvan::win32::run_win32_shell_of_process(std::move(options));
}
