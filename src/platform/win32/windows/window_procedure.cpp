// The window procedure of the shell's windows: geometry reports, the
// runtime told where the window is and when it has the focus, the end of
// the user's session, and a window's end.
#include <WebView2.h>

#include <utility>

#include "platform/win32/windows/webview_windows.h"
#include "platform/win32/windows/window_record.h"

namespace zorvan {

void WebViewWindows::note_geometry(Window& window) {
  // A minimized window keeps the place and size it had: the system's
  // parking place for it is no place of the user's.
  if (!window.ready || IsIconic(window.hwnd)) return;
  if (window.geometry_due) return;
  window.geometry_due = true;
  SetTimer(window.hwnd, GEOMETRY_TIMER, 16, nullptr);
}

void WebViewWindows::report_geometry(Window& window) {
  KillTimer(window.hwnd, GEOMETRY_TIMER);
  window.geometry_due = false;
  if (sink_ == nullptr || IsIconic(window.hwnd)) return;
  RECT r{};
  if (!GetWindowRect(window.hwnd, &r)) return;
  const PhysicalPosition now{r.left, r.top};
  const bool moved = !window.last_position || window.last_position->x != now.x || window.last_position->y != now.y;
  window.last_position = now;
  sink_->window_event(window.label, moved ? WindowEventKind::moved : WindowEventKind::resized);
}

LRESULT CALLBACK WebViewWindows::window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    auto* window = static_cast<Window*>(create->lpCreateParams);
    window->hwnd = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
  }
  auto* window = reinterpret_cast<Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (window == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
  return window->owner->handle(*window, message, wparam, lparam);
}

LRESULT WebViewWindows::handle(Window& window, UINT message, WPARAM wparam, LPARAM lparam) {
  HWND hwnd = window.hwnd;
  switch (message) {
    case WM_GETMINMAXINFO: {
      const UINT dpi = GetDpiForWindow(hwnd) == 0 ? 96 : GetDpiForWindow(hwnd);
      const double scale = dpi / 96.0;
      if (window.options.min_size.width > 0 || window.options.min_size.height > 0) {
        RECT frame{0, 0, static_cast<LONG>(std::lround(window.options.min_size.width * scale)),
                   static_cast<LONG>(std::lround(window.options.min_size.height * scale))};
        AdjustWindowRectExForDpi(&frame, static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)), FALSE,
                                 static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE)), dpi);
        auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
        info->ptMinTrackSize.x = frame.right - frame.left;
        info->ptMinTrackSize.y = frame.bottom - frame.top;
      }
      return 0;
    }
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SIZE:
      if (window.controller && wparam != SIZE_MINIMIZED) {
        RECT client{};
        GetClientRect(hwnd, &client);
        window.controller->put_Bounds(client);
      }
      if (wparam != SIZE_MINIMIZED) note_geometry(window);
      return 0;
    case WM_MOVE:
    case WM_MOVING:
      // Drop-down lists and date pickers open where the runtime thinks the
      // window is.
      if (window.controller) window.controller->NotifyParentWindowPositionChanged();
      if (message == WM_MOVE) note_geometry(window);
      return message == WM_MOVING ? TRUE : 0;
    case WM_ACTIVATE:
      // Keyboard focus reaches the page only when the runtime is told: after
      // Alt+Tab the trader's keys go to the page at once.
      if (LOWORD(wparam) != WA_INACTIVE && window.controller) {
        window.controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
        return 0;
      }
      return DefWindowProcW(hwnd, message, wparam, lparam);
    case WM_SETFOCUS:
      if (window.controller) window.controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      return 0;
    case WM_ENDSESSION:
      // The session ends (log-off, shut-down): the process is ended soon
      // after this returns, so what must last is done now.
      if (wparam != FALSE) {
        if (auto end = std::exchange(session_end_, nullptr)) end();
      }
      return 0;
    case WM_TIMER:
      if (wparam == CRASH_RELOAD_TIMER) {
        if (window.view) {
          window.crash.on_timer(std::chrono::steady_clock::now());
        } else {
          KillTimer(hwnd, CRASH_RELOAD_TIMER);
        }
        return 0;
      }
      if (wparam == GEOMETRY_TIMER) {
        report_geometry(window);
        return 0;
      }
      if (wparam == VIEW_RETRY_TIMER) {
        KillTimer(hwnd, VIEW_RETRY_TIMER);
        request_web_view(window.serial);
        return 0;
      }
      if (wparam == RELEASE_TIMER) {
        KillTimer(hwnd, RELEASE_TIMER);
        if (environment_state_ == EnvironmentState::releasing) restart_browser();
        return 0;
      }
      return DefWindowProcW(hwnd, message, wparam, lparam);
    case WM_CLOSE:
      // The user's close counts whether or not the web view is up yet.
      if (sink_ != nullptr) sink_->window_event(window.label, WindowEventKind::close_requested);
      DestroyWindow(hwnd);
      return 0;
    case WM_NCDESTROY:
      window_gone(window);  // the Window is gone from here on
      return DefWindowProcW(hwnd, message, wparam, lparam);
    default:
      return DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

void WebViewWindows::window_gone(Window& window) {
  const std::string label = window.label;
  if (window.controller) window.controller->Close();
  if (window.icon != nullptr) DestroyIcon(window.icon);
  SetWindowLongPtrW(window.hwnd, GWLP_USERDATA, 0);
  // Closed while its web view was coming: it was made, and is gone now. A
  // failed creation told its own waiters before.
  std::vector<Done> waiting = std::exchange(window.waiting, {});
  windows_.erase(label);
  answer(std::move(waiting), ok());
  // Every window that goes counts for the end of the run, ready or not.
  if (sink_ != nullptr) sink_->window_closed(label);
}

}  // namespace zorvan
