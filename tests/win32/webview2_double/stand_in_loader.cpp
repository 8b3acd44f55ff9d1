// A WebView2Loader.dll for end-to-end runs of the real shell under Wine: its
// one entry point hands out the stand-in runtime. The run's environment
// chooses how controller creation answers:
//   ZORVAN_STAND_IN_CONTROLLER_RESULT  an HRESULT in hexadecimal (default S_OK)
#include <cstdlib>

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
    return r;
  }();
  return *made;
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    CreateCoreWebView2EnvironmentWithOptions(PCWSTR, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions*,
                                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  return runtime().create_environment(user_data_folder, done);
}
