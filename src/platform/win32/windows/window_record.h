// What the window service keeps for one window: its HWND, its web view once
// the runtime has made it, the frames that carry the bridge and the state of
// its geometry reports. Shared by the service's files only.
#pragma once

#include <WebView2.h>
#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/browser/browser_events.h"
#include "platform/win32/core/com.h"
#include "platform/win32/windows/webview_windows.h"

namespace zorvan {

// The timer that ends a window's frame of geometry changes.
inline constexpr UINT_PTR GEOMETRY_TIMER = 0x5a02;
// The timer that stops waiting for a browser process that never says it
// has let go of the profile.
inline constexpr UINT_PTR RELEASE_TIMER = 0x5a03;
// The timer that asks again for the view of a window that had one, when the
// runtime could not make its new one.
inline constexpr UINT_PTR VIEW_RETRY_TIMER = 0x5a04;
inline constexpr UINT VIEW_RETRY_MS = 5000;

// The page side of the command bridge, put into every document of every
// frame before its own scripts run.
const wchar_t* bridge_script();

struct WebViewWindows::Window {
  WebViewWindows* owner = nullptr;
  std::uint64_t serial = 0;  // never reused, unlike labels
  std::string label;
  WindowOptions options;
  HWND hwnd = nullptr;
  HICON icon = nullptr;  // the icon set through set_icon, owned here
  win32::ComPtr<ICoreWebView2Controller> controller;
  win32::ComPtr<ICoreWebView2> view;
  std::optional<std::string> pending_url;  // navigation asked before the web view was ready
  // The page the view lost with the browser process: the new view shows it
  // as after a crash.
  std::optional<std::wstring> replaced_page;
  bool ready = false;                                // the web view is up; events are reported from here on
  bool view_requested = false;                       // a controller is being made for it
  std::vector<std::function<void(Status)>> waiting;  // told once creation ends
  struct Frame {
    win32::ComPtr<ICoreWebView2Frame2> frame;
    std::uint64_t document = 0;  // counts the documents the frame has shown
  };
  std::uint64_t next_frame = 1;
  std::uint64_t top_document = 0;
  std::map<std::uint64_t, Frame> frames;  // child frames (nested ones too) by our own id
  CrashRecovery crash;
  bool geometry_due = false;                      // a change waits for the end of its frame
  std::optional<PhysicalPosition> last_position;  // where the last report (or creation) saw it
  std::optional<RECT> shown;                      // where the window was first shown
};

}  // namespace zorvan
