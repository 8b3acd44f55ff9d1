// A WebView2Loader.dll for end-to-end runs of the real shell under Wine: its
// one entry point hands out the stand-in runtime. The run's environment
// chooses how controller creation answers and what is recorded:
//   ZORVAN_STAND_IN_CONTROLLER_RESULT  an HRESULT in hexadecimal (default S_OK)
//   ZORVAN_STAND_IN_CONTROLLER_DELAY_MS how long a controller takes to come
//       (default a few milliseconds; a first start of the runtime takes seconds)
//   ZORVAN_STAND_IN_USER_DATA_RECORD   a file to which each environment's
//       creation appends the user data folder it was handed, as one line of
//       UTF-8 (an empty line for none)
#include <cstdlib>
#include <string>

#include "webview2_double.h"

namespace {

zorvan::testing::Runtime& runtime() {
  // Made on the shell's loop thread at its first call; kept to the end of
  // the process, as the shell may hold the runtime's objects until then.
  static auto* made = [] {
    auto* r = new zorvan::testing::Runtime();
    if (const char* result = std::getenv("ZORVAN_STAND_IN_CONTROLLER_RESULT")) {
      r->controller_result = static_cast<HRESULT>(std::strtoul(result, nullptr, 16));
    }
    if (const char* delay = std::getenv("ZORVAN_STAND_IN_CONTROLLER_DELAY_MS")) {
      r->controller_delay_ms = static_cast<UINT>(std::strtoul(delay, nullptr, 10));
    }
    return r;
  }();
  return *made;
}

std::wstring variable(const wchar_t* name) {
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  value.resize(GetEnvironmentVariableW(name, value.data(), size));
  return value;
}

// Appends the folder to the record file, if one is named. A record that
// cannot be written fails the creation, so that a test reading it never
// takes a missing line for a run without a folder.
HRESULT record_user_data_folder(PCWSTR folder) {
  const std::wstring record = variable(L"ZORVAN_STAND_IN_USER_DATA_RECORD");
  if (record.empty()) return S_OK;
  const std::wstring line = std::wstring(folder != nullptr ? folder : L"") + L"\n";
  const int bytes =
      WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), text.data(), bytes, nullptr, nullptr);
  HANDLE file = CreateFileW(record.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return E_FAIL;
  DWORD written = 0;
  const bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                  written == static_cast<DWORD>(text.size());
  CloseHandle(file);
  return ok ? S_OK : E_FAIL;
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    CreateCoreWebView2EnvironmentWithOptions(PCWSTR, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions*,
                                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  if (const HRESULT recorded = record_user_data_folder(user_data_folder); FAILED(recorded)) return recorded;
  return runtime().create_environment(user_data_folder, done);
}
