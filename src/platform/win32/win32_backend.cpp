#include "platform/win32/win32_backend.h"

#include <objbase.h>
#include <shobjidl.h>

#include "config.h"
#include "data_file_saves.h"
#include "platform/win32/core/text.h"
#include "platform/win32/desktop/known_folders.h"
#include "platform/win32/desktop/scheme_registry.h"
#include "platform/win32/instance/single_instance.h"
#include "platform/win32/message_loop.h"
#include "platform/win32/windows/webview_windows.h"
#include "platform/worker_pool.h"

namespace zorvan {

namespace {

// The single-instance service, telling on_primary when this launch holds
// the claim.
class WatchedSingleInstance final : public SingleInstanceService {
 public:
  WatchedSingleInstance(std::unique_ptr<PipeSingleInstance> inner, std::function<void()> on_primary)
      : inner_(std::move(inner)), on_primary_(std::move(on_primary)) {}
  Result<Role> claim(std::string_view identifier, const std::vector<std::string>& argv,
                     const std::string& cwd) override {
    auto role = inner_->claim(identifier, argv, cwd);
    if (role && *role == Role::primary && on_primary_) on_primary_();
    return role;
  }

 private:
  std::unique_ptr<PipeSingleInstance> inner_;
  std::function<void()> on_primary_;
};

class Win32Backend final : public Backend {
 public:
  explicit Win32Backend(std::function<void(Backend&)> on_primary) : on_primary_(std::move(on_primary)) {}
  ~Win32Backend() override {
    // The loop answers nothing from now on, so tasks waiting on it finish
    // with an error; then the tasks go, before what they might still use.
    if (loop_) loop_->quit(0);
    tasks_.reset();
    if (windows_) windows_->set_sink(nullptr);
    windows_.reset();
    single_instance_.reset();
    loop_.reset();
    if (com_ready_) CoUninitialize();
  }

  Status init(const Config& config, PlatformSink& sink) override {
    if (loop_) return fail("the backend is set up already");
    // WebView2 wants a single-threaded apartment on the thread of its windows.
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    com_ready_ = SUCCEEDED(hr);
    // The windows carry the application identifier as their application user
    // model ID, the one the installer's Start-menu shortcut names, so pins,
    // taskbar grouping and notifications belong to one application. Without
    // it the system groups by the executable's path; the shell still runs.
    SetCurrentProcessExplicitAppUserModelID(win32::to_wide(APP_IDENTIFIER).c_str());
    config_ = config;
    sink_ = &sink;
    loop_ = std::make_unique<Win32EventLoop>();
    tasks_ = std::make_unique<WorkerPool>();
    windows_ = std::make_unique<WebViewWindows>(*loop_, config_, web_view_data_dir(APP_IDENTIFIER));
    windows_->set_sink(&sink);
    // The system ends the process soon after the session's end: the data
    // files' queued saves are written first.
    windows_->set_session_end([] { finish_data_file_saves(); });
    auto pipe = std::make_unique<PipeSingleInstance>([this](HandOver hand_over) {
      loop_->post([this, hand_over = std::move(hand_over)]() mutable {
        if (sink_ != nullptr) sink_->hand_over(std::move(hand_over));
      });
    });
    single_instance_ = std::make_unique<WatchedSingleInstance>(std::move(pipe), [this] {
      if (on_primary_) on_primary_(*this);
    });
    return ok();
  }

  EventLoop& loop() override { return *loop_; }
  WindowService& windows() override { return *windows_; }
  TaskPool& tasks() override { return *tasks_; }
  DataDirs& dirs() override { return dirs_; }
  SingleInstanceService& single_instance() override { return *single_instance_; }
  SchemeRegistrar& schemes() override { return schemes_; }

 private:
  Config config_;
  PlatformSink* sink_ = nullptr;
  bool com_ready_ = false;
  std::unique_ptr<Win32EventLoop> loop_;
  std::unique_ptr<WorkerPool> tasks_;
  std::unique_ptr<WebViewWindows> windows_;
  std::unique_ptr<WatchedSingleInstance> single_instance_;
  std::function<void(Backend&)> on_primary_;
  Win32DataDirs dirs_;
  RegistrySchemeRegistrar schemes_;
};

}  // namespace

std::unique_ptr<Backend> make_win32_backend(std::function<void(Backend&)> on_primary) {
  return std::make_unique<Win32Backend>(std::move(on_primary));
}

}  // namespace zorvan
