// Windows, each an HWND holding one WebView2 controller, found by label.
// One WebView2 environment serves the whole run (a new one when its browser
// process ends); its user data folder is the one browser profile.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config.h"
#include "platform/services.h"
#include "platform/win32/browser/browser_events.h"
#include "platform/win32/message_loop.h"
#include "platform/win32/windows/placement.h"

struct ICoreWebView2Environment;
struct ICoreWebView2Frame;
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;

namespace zorvan {

// Asks for a WebView2 environment whose user data is in folder (null: the
// runtime's default); done is called later on this thread.
using EnvironmentFactory =
    std::function<HRESULT(PCWSTR folder, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done)>;

// The runtime through the WebView2Loader.dll beside the executable (never
// one found in the working directory or on the search path).
EnvironmentFactory loader_environment_factory();

class WebViewWindows final : public WindowService {
 public:
  WebViewWindows(Win32EventLoop& loop, const Config& config, std::optional<std::filesystem::path> profile_dir,
                 EnvironmentFactory environments = loader_environment_factory(),
                 std::function<std::vector<MonitorArea>()> monitors = system_monitors);
  ~WebViewWindows() override;
  WebViewWindows(const WebViewWindows&) = delete;
  WebViewWindows& operator=(const WebViewWindows&) = delete;

  void set_sink(PlatformSink* sink) { sink_ = sink; }
  // What hands a link to the desktop (default: the system's handler for its scheme).
  void set_external_opener(std::function<void(const std::wstring& uri)> open) { open_external_ = std::move(open); }
  // The save dialog downloads ask with (default: the system's), for windows made from now on.
  void set_save_dialog(SaveDialog dialog) { save_dialog_ = std::move(dialog); }

  Status create(const WindowOptions& options) override;
  bool exists(std::string_view label) const override;
  std::vector<std::string> labels() const override;
  Status unminimize(std::string_view label) override;
  Status focus(std::string_view label) override;
  Status destroy(std::string_view label) override;
  Status navigate(std::string_view label, std::string_view url) override;
  Status set_always_on_top(std::string_view label, bool on_top) override;
  Status set_icon(std::string_view label, const RgbaImage& icon) override;
  Result<double> scale_factor(std::string_view label) const override;
  Result<PhysicalPosition> outer_position(std::string_view label) const override;
  Result<PhysicalSize> inner_size(std::string_view label) const override;

  struct Window;
  // Where an answer goes: one document of one frame (0: the top frame) of
  // one window, each as it was when the call came.
  struct Caller {
    std::uint64_t window = 0;
    std::uint64_t frame = 0;
    std::uint64_t document = 0;
  };
  // Posts a JSON message to the caller's document, if it is still there.
  void post_json(const Caller& caller, const std::wstring& json);
  // The window's handle (tests and the window's own code).
  HWND handle_of(std::string_view label) const;

 private:
  Result<ICoreWebView2Environment*> environment();
  Window* find(std::string_view label) const;
  Window* find(std::uint64_t serial) const;
  // Makes the window's web view and waits for it; fails when the runtime
  // does or the window goes meanwhile.
  Status make_web_view(Window& window);
  // The browser process ended: a new environment, and a new web view in
  // every window at the page it showed.
  void recover_browser();
  void note_geometry(Window& window);
  void report_geometry(Window& window);
  bool is_default_icon(const RgbaImage& icon) const;
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(Window& window, UINT message, WPARAM wparam, LPARAM lparam);
  Status attach_web_view(Window& window);
  // Gives a frame (and the frames inside it) the bridge.
  void watch_frame(Window& window, ICoreWebView2Frame* frame);
  // frame: 0 for the top document, else the child frame's own number.
  void deliver_call(Window& window, const std::wstring& json, const std::wstring& source, std::uint64_t frame);
  void run_call(const Caller& caller, const std::string& label, const std::wstring& json, const std::wstring& source);

  Win32EventLoop& loop_;
  const Config& config_;
  SaveDialog save_dialog_ = system_save_dialog;
  std::optional<std::filesystem::path> profile_dir_;
  PlatformSink* sink_ = nullptr;
  EnvironmentFactory environments_;
  std::function<void(const std::wstring& uri)> open_external_;
  std::function<std::vector<MonitorArea>()> monitors_;
  ICoreWebView2Environment* environment_ = nullptr;
  std::uint64_t next_serial_ = 1;
  bool recovering_ = false;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
};

}  // namespace zorvan
