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
struct ICoreWebView2Controller;
struct ICoreWebView2WebMessageReceivedEventArgs;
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
  // The box the exchange's alert and confirm are shown in (default: the system's).
  void set_script_dialog_box(ScriptDialogBox box) { script_dialog_box_ = std::move(box); }
  // What runs when the user's session ends (log-off, shut-down) while the
  // shell runs: the system ends the process soon after.
  void set_session_end(std::function<void()> fn) { session_end_ = std::move(fn); }

  // The window is on screen when this answers; its web view follows.
  Status create(const WindowOptions& options) override;
  // Answers once the window's web view is ready, the window was closed
  // meanwhile (made, then closed) or it failed (no window is left). Nothing
  // here waits: the runtime answers later on this thread.
  void create_async(const WindowOptions& options, std::function<void(Status)> done) override;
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
  // Runs fn later on the loop if this service still exists then (loop
  // thread only). False when the loop has ended.
  bool later(std::function<void()> fn);
  // What a closure posted from elsewhere checks before it uses the service.
  std::weak_ptr<void> alive() const { return alive_; }
  // The window's handle (tests and the window's own code).
  HWND handle_of(std::string_view label) const;

 private:
  using Done = std::function<void(Status)>;
  Window* find(std::string_view label) const;
  Window* find(std::uint64_t serial) const;

  // ---- creation (web_view_creation.cpp)
  // Makes and shows the window and asks for its web view; done is told once
  // that ends. Fails (without calling done) when no window could be made.
  Status open(const WindowOptions& options, const Done& done);
  // Asks for the window's web view: through the environment, made first
  // when there is none.
  void request_web_view(std::uint64_t serial);
  void request_environment();
  void environment_made(HRESULT result, ICoreWebView2Environment* made);
  // generation: the environment the controller was asked of.
  void controller_made(std::uint64_t serial, std::uint64_t generation, HRESULT result, ICoreWebView2Controller* made);
  // Settings, handlers and the page side of the bridge; the first page
  // loads once the runtime has the bridge in place (bridge_ready).
  Status attach_web_view(Window& window);
  void attach_browser_behaviour(Window& window);
  void bridge_ready(std::uint64_t serial, HRESULT result);
  // The window goes, and those waiting for it hear why.
  void creation_failed(std::uint64_t serial, const std::string& why);
  // Tells those waiting, from a closure of the loop's own.
  void answer(std::vector<Done> waiting, const Status& status);

  // ---- the end of the browser process (browser_recovery.cpp)
  void browser_process_failed();
  // Every view is dropped; a new environment is made once the old browser
  // process has let go of the profile.
  void drop_views();
  void browser_released();
  void restart_browser();

  // ---- the window procedure (window_procedure.cpp)
  void note_geometry(Window& window);
  void report_geometry(Window& window);
  bool is_default_icon(const RgbaImage& icon) const;
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(Window& window, UINT message, WPARAM wparam, LPARAM lparam);
  void window_gone(Window& window);

  // ---- page calls (page_calls.cpp)
  // Gives the top document and every frame the bridge.
  void attach_bridge(Window& window);
  // Gives a frame (and the frames inside it) the bridge.
  void watch_frame(Window& window, ICoreWebView2Frame* frame);
  // A message of the bridge the runtime received from a document of the
  // window with serial; frame: 0 for the top document, else the child
  // frame's own number.
  void deliver_call(std::uint64_t serial, ICoreWebView2WebMessageReceivedEventArgs* args, std::uint64_t frame);
  void run_call(const Caller& caller, const std::string& label, const std::wstring& json, const std::wstring& source);

  enum class EnvironmentState {
    none,       // nothing asked yet, or the last request failed
    requested,  // the runtime is making it
    ready,
    releasing,  // the browser process ended; its profile is not yet free
  };

  Win32EventLoop& loop_;
  const Config& config_;
  SaveDialog save_dialog_ = system_save_dialog;
  ScriptDialogBox script_dialog_box_ = system_script_dialog_box;
  std::function<void()> session_end_;
  std::optional<std::filesystem::path> profile_dir_;
  PlatformSink* sink_ = nullptr;
  EnvironmentFactory environments_;
  std::function<void(const std::wstring& uri)> open_external_;
  std::function<std::vector<MonitorArea>()> monitors_;
  ICoreWebView2Environment* environment_ = nullptr;
  EnvironmentState environment_state_ = EnvironmentState::none;
  std::vector<std::uint64_t> awaiting_environment_;  // windows whose web view waits for it
  bool browser_exited_ = false;                      // the environment's browser process has let go of the profile
  std::uint64_t next_serial_ = 1;
  bool recovering_ = false;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  std::shared_ptr<void> alive_ = std::make_shared<int>(0);  // gone with the service
  std::uint64_t environment_generation_ = 0;                // counts the environments made
};

}  // namespace zorvan
