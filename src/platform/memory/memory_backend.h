// An in-memory backend with a deterministic loop, for tests and the scripted
// driver. It keeps the windows with all their options, records every request
// made of it in order, lets a test deliver window events, command calls,
// hand-overs and user closes, and makes any operation fail on request.
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/services.h"

namespace zorvan {

class MemoryBackend final : public Backend,
                            EventLoop,
                            WindowService,
                            TaskPool,
                            DataDirs,
                            SingleInstanceService,
                            SchemeRegistrar {
 public:
  struct Window {
    WindowOptions options;
    std::string url;  // the page it shows now
    bool minimized = false;
    bool always_on_top = false;
    std::optional<RgbaImage> icon;
    double scale = 1.0;
    PhysicalPosition position;
    PhysicalSize size;
  };

  // data_dir: the per-application data directory; none makes it unresolvable.
  explicit MemoryBackend(std::optional<std::filesystem::path> data_dir);
  ~MemoryBackend() override;

  // ---- Backend
  Status init(const Config& config, PlatformSink& sink) override;
  EventLoop& loop() override { return *this; }
  WindowService& windows() override { return *this; }
  TaskPool& tasks() override { return *this; }
  DataDirs& dirs() override { return *this; }
  SingleInstanceService& single_instance() override { return *this; }
  SchemeRegistrar& schemes() override { return *this; }

  // ---- test controls (loop thread)
  // Every request and every recorded note, in order, as JSON objects.
  std::vector<Json> log() const;
  std::size_t log_size() const;
  void record(Json entry);  // any thread
  // Makes every later call of operation (a request name such as "create",
  // "navigate", "outer_position", "register_schemes", "app_data_dir") fail,
  // for one window label or for all when label is empty.
  void fail(const std::string& operation, const std::string& label = "");
  void clear_failures();
  // A running instance exists: claim() hands over and answers secondary.
  void set_other_instance_running(bool running) { other_running_ = running; }
  // Window state; none when there is no such window.
  std::optional<Window> window(const std::string& label) const;
  void set_geometry(const std::string& label, std::optional<double> scale, std::optional<PhysicalPosition> position,
                    std::optional<PhysicalSize> size);
  void set_minimized(const std::string& label, bool minimized);
  // Deliveries, as the platform would make them; each runs the loop until idle.
  void deliver_event(const std::string& label, WindowEventKind kind);
  // The events of one frame together, those of windows that exist.
  void deliver_events(const std::vector<WindowEvent>& events);
  void user_close(const std::string& label);  // close request, then the window goes
  void deliver_call(CommandCall call, std::shared_ptr<Reply> reply);
  void deliver_hand_over(HandOver hand_over);
  // Runs posted work until nothing is left, waiting for running tasks too.
  void run_until_idle();
  bool ended() const { return ended_; }
  int exit_status() const { return exit_status_; }

  // ---- EventLoop
  bool on_loop_thread() const override;
  bool post(std::function<void()> fn) override;
  int run() override;  // runs until idle; answers the exit status, or -1 while running
  void quit(int status) override;

  // ---- WindowService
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

  // ---- TaskPool
  void spawn(std::function<void()> task) override;
  void drain() override;

  // ---- DataDirs
  std::optional<std::filesystem::path> app_data_dir(std::string_view identifier) const override;

  // ---- SingleInstanceService
  Result<Role> claim(std::string_view identifier, const std::vector<std::string>& argv,
                     const std::string& cwd) override;

  // ---- SchemeRegistrar
  Status register_schemes(std::string_view identifier, const std::vector<std::string>& schemes) override;

  // A short, stable name of an image: size and an FNV-1a hash of its bytes.
  static Json describe_image(const RgbaImage& image);

 private:
  std::optional<std::string> failure(std::string_view operation, std::string_view label) const;
  Status simple_request(std::string_view operation, std::string_view label, Json extra,
                        const std::function<void(Window&)>& apply);
  bool pump_once();

  std::optional<std::filesystem::path> data_dir_;
  PlatformSink* sink_ = nullptr;
  std::thread::id loop_thread_;
  std::map<std::string, Window, std::less<>> windows_;
  std::map<std::pair<std::string, std::string>, bool> failures_;
  bool other_running_ = false;
  bool ended_ = false;
  int exit_status_ = -1;

  mutable std::mutex mutex_;  // guards queue_, log_, running_tasks_, threads_
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::vector<Json> log_;
  int running_tasks_ = 0;
  std::vector<std::thread> threads_;
};

}  // namespace zorvan
