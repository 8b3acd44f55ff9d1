// The end of the browser process takes the environment and every view with
// it. Each window keeps its place and gets a new view at the page it
// showed, from a new environment made once the old browser process has let
// go of the profile (a new one made before that cannot open it).
#include <WebView2.h>

#include <utility>

#include "platform/win32/windows/webview_windows.h"
#include "platform/win32/windows/window_record.h"

namespace zorvan {

namespace {

// How long a browser process that never says it has let go of the profile
// is waited for before a new one is tried all the same: no window stays
// blank for good.
constexpr UINT RELEASE_WAIT_MS = 10000;

}  // namespace

void WebViewWindows::browser_process_failed() {
  // Every view hears it, inside the runtime's event: the work is done once
  // from the loop.
  if (recovering_) return;
  recovering_ = true;
  later([this] { drop_views(); });
}

void WebViewWindows::drop_views() {
  for (auto& [label, window] : windows_) {
    Window& w = *window;
    KillTimer(w.hwnd, CRASH_RELOAD_TIMER);
    if (w.view) {
      const std::wstring page = w.crash.page();
      if (!page.empty()) w.replaced_page = page;
    }
    if (!w.replaced_page && !w.pending_url) w.pending_url = w.options.url;
    if (w.controller) w.controller->Close();
    w.frames.clear();
    w.view.reset();
    w.controller.reset();
    w.view_requested = false;
    ++w.top_document;
  }
  environment_state_ = EnvironmentState::releasing;
  if (browser_exited_) return restart_browser();
  for (auto& [label, window] : windows_) SetTimer(window->hwnd, RELEASE_TIMER, RELEASE_WAIT_MS, nullptr);
}

void WebViewWindows::browser_released() {
  browser_exited_ = true;
  if (environment_state_ == EnvironmentState::releasing)
    later([this] {
      if (environment_state_ == EnvironmentState::releasing) restart_browser();
    });
}

void WebViewWindows::restart_browser() {
  for (auto& [label, window] : windows_) KillTimer(window->hwnd, RELEASE_TIMER);
  if (environment_ != nullptr) std::exchange(environment_, nullptr)->Release();
  environment_state_ = EnvironmentState::none;
  recovering_ = false;
  std::vector<std::uint64_t> serials;
  for (auto& [label, window] : windows_) serials.push_back(window->serial);
  for (std::uint64_t serial : awaiting_environment_) serials.push_back(serial);
  awaiting_environment_.clear();
  // A window whose view fails to come back goes, as a window whose first
  // view failed does.
  for (std::uint64_t serial : serials) request_web_view(serial);
}

}  // namespace zorvan
