/*
 * Owns the shell's windows from construction to teardown and answers the requests made of them by
 * label. A request looks up its record in windows_, fails with a message if there is none, and
 * otherwise turns into Win32 or WebView2 calls on that record. The web view arrives later than the
 * HWND, so code here checks controller and view before using them. Records leave the map through
 * window_gone, which runs inside DestroyWindow.
 */
#include "platform/win32/windows/webview_windows.h"

#include <WebView2.h>
#include <shellapi.h>

#include <cstdint>
#include <utility>

#include "platform/win32/core/text.h"
#include "platform/win32/windows/icons.h"
#include "platform/win32/windows/window_record.h"

namespace zorvan {

using win32::to_wide;

namespace {

double scale_of(HWND hwnd) {
  const UINT dpi = GetDpiForWindow(hwnd);
  // GetDpiForWindow gives 0 for an invalid handle, which counts as unscaled; 144 dpi gives 1.5.
  return dpi == 0 ? 1.0 : dpi / 96.0;
}

}  // namespace

WebViewWindows::WebViewWindows(Win32EventLoop& loop, const Config& config,
                               std::optional<std::filesystem::path> profile_dir, EnvironmentFactory environments,
                               std::function<std::vector<MonitorArea>()> monitors)
    : loop_(loop),
      config_(config),
      profile_dir_(std::move(profile_dir)),
      environments_(std::move(environments)),
      open_external_([](const std::wstring& uri) {
        ShellExecuteW(nullptr, L"open", uri.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
      }),
      monitors_(std::move(monitors)) {}

WebViewWindows::~WebViewWindows() {
  // Windows destroyed below still pass through window_gone, which would otherwise report each one
  // to the sink.
  sink_ = nullptr;
  while (!windows_.empty()) {
    HWND hwnd = windows_.begin()->second->hwnd;
    // A successful DestroyWindow erases the record itself through WM_NCDESTROY, so the loop takes
    // begin() afresh each time. A record with no HWND, or one that could not be destroyed, is
    // erased by hand, or the loop would never end.
    if (hwnd == nullptr || !DestroyWindow(hwnd)) windows_.erase(windows_.begin());
  }
  if (environment_ != nullptr) environment_->Release();
}

bool WebViewWindows::later(std::function<void()> fn) {
  // The closure holds only a weak reference, so a queued call neither keeps the service alive nor
  // runs after it is gone.
  return loop_.post([alive = std::weak_ptr<void>(alive_), fn = std::move(fn)] {
    if (alive.lock()) fn();
  });
}

bool WebViewWindows::is_default_icon(const RgbaImage& icon) const {
  const auto& fallback = config_.main_window.icon;
  // The sizes must match too: 2x8 and 4x4 images have equally long pixel data.
  return fallback && fallback->width == icon.width && fallback->height == icon.height && fallback->rgba == icon.rgba;
}

WebViewWindows::Window* WebViewWindows::find(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

// For answers that come late: a label may by then belong to a newer window, but a serial is never
// reused.
WebViewWindows::Window* WebViewWindows::find(std::uint64_t serial) const {
  for (const auto& [label, window] : windows_) {
    if (window->serial == serial) return window.get();
  }
  return nullptr;
}

HWND WebViewWindows::handle_of(std::string_view label) const {
  Window* w = find(label);
  return w != nullptr ? w->hwnd : nullptr;
}

bool WebViewWindows::exists(std::string_view label) const { return find(label) != nullptr; }

std::vector<std::string> WebViewWindows::labels() const {
  std::vector<std::string> out;
  for (const auto& [label, window] : windows_) out.push_back(label);
  return out;
}

namespace {
// The unexpected value converts to Status and to any Result, so all the lookups below share it.
std::unexpected<std::string> no_window(std::string_view label) {
  return fail("no window with the label `" + std::string(label) + "`");
}
}  // namespace

Status WebViewWindows::unminimize(std::string_view label) {
  Window* w = find(label);
  if (w == nullptr) return no_window(label);
  if (IsIconic(w->hwnd)) ShowWindow(w->hwnd, SW_RESTORE);
  return ok();
}

Status WebViewWindows::focus(std::string_view label) {
  Window* w = find(label);
  if (w == nullptr) return no_window(label);
  if (!SetForegroundWindow(w->hwnd)) return fail("the window could not take the focus");
  if (w->controller) w->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  return ok();
}

Status WebViewWindows::destroy(std::string_view label) {
  Window* w = find(label);
  if (w == nullptr) return no_window(label);
  // window_gone has run by the time this succeeds, so w dangles afterwards. WM_CLOSE is not
  // involved: the sink hears window_closed but no close_requested.
  if (!DestroyWindow(w->hwnd)) return fail(win32::error_text(GetLastError()));
  return ok();
}

Status WebViewWindows::navigate(std::string_view label, std::string_view url) {
  Window* w = find(label);
  if (w == nullptr) return no_window(label);
  if (!w->view) {
    // Only the latest address is kept; ok here means stored, not loaded.
    w->pending_url = std::string(url);
    return ok();
  }
  const HRESULT hr = w->view->Navigate(to_wide(url).c_str());
  if (FAILED(hr)) return fail(win32::error_text(static_cast<unsigned long>(hr)));
  return ok();
}

Status WebViewWindows::set_always_on_top(std::string_view label, bool on_top) {
  Window* w = find(label);
  if (w == nullptr) return no_window(label);
  if (!SetWindowPos(w->hwnd, on_top ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                    SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE)) {
    return fail(win32::error_text(GetLastError()));
  }
  return ok();
}

Status WebViewWindows::set_icon(std::string_view label, const RgbaImage& icon) {
  Window* w = find(label);
  if (w == nullptr) return no_window(label);
  HICON made = icon_from_rgba(icon);
  if (made == nullptr) return fail("the icon could not be made from the image");
  SendMessageW(w->hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(made));
  SendMessageW(w->hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(made));
  // The old icon goes only after both sizes point to the new one, so the window never refers to a
  // destroyed handle. The last one is freed in window_gone.
  if (w->icon != nullptr) DestroyIcon(w->icon);
  w->icon = made;
  return ok();
}

Result<double> WebViewWindows::scale_factor(std::string_view label) const {
  Window* w = find(label);
  if (w == nullptr) return no_window(label);
  return scale_of(w->hwnd);
}

Result<PhysicalPosition> WebViewWindows::outer_position(std::string_view label) const {
  Window* w = find(label);
  if (w == nullptr) return no_window(label);
  RECT r{};
  if (!GetWindowRect(w->hwnd, &r)) return fail(win32::error_text(GetLastError()));
  // Screen coordinates of the outer frame, negative on a monitor left of or above the primary one.
  return PhysicalPosition{r.left, r.top};
}

Result<PhysicalSize> WebViewWindows::inner_size(std::string_view label) const {
  Window* w = find(label);
  if (w == nullptr) return no_window(label);
  RECT r{};
  if (!GetClientRect(w->hwnd, &r)) return fail(win32::error_text(GetLastError()));
  return PhysicalSize{static_cast<std::uint32_t>(r.right - r.left), static_cast<std::uint32_t>(r.bottom - r.top)};
}

}  // namespace zorvan
