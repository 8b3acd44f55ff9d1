// The platform services a backend provides. Each is small and does one job;
// a backend implements all of them in a folder of its own.
//
// Unless said otherwise an operation is called on the loop thread only. The
// application handle (app.h) marshals calls from other threads onto the loop.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace zorvan {

struct Config;

// The event loop of the main thread.
class EventLoop {
 public:
  virtual ~EventLoop() = default;
  // True on the thread that owns the loop.
  virtual bool on_loop_thread() const = 0;
  // Runs fn on the loop thread, later, in posting order. May be called from
  // any thread. False when the loop has ended and fn will never run.
  virtual bool post(std::function<void()> fn) = 0;
  // Takes over the calling thread until quit(); answers the exit status.
  virtual int run() = 0;
  virtual void quit(int status) = 0;
};

// Windows, each with one web view, found by unique label.
class WindowService {
 public:
  virtual ~WindowService() = default;
  // Fails with the platform's text, e.g. when the label is taken. A backend
  // whose web views come up later answers once the window exists; its web
  // view follows (create_async tells when).
  virtual Status create(const WindowOptions& options) = 0;
  // Creates the window; done hears, on the loop thread, once its web view is
  // ready (a window the user closed meanwhile counts as made) or creation has
  // failed, in which case no window is left. done never runs inside this
  // call's own engine callbacks; a backend that makes a web view at once
  // answers through create().
  virtual void create_async(const WindowOptions& options, std::function<void(Status)> done) { done(create(options)); }
  virtual bool exists(std::string_view label) const = 0;
  virtual std::vector<std::string> labels() const = 0;
  virtual Status unminimize(std::string_view label) = 0;
  virtual Status focus(std::string_view label) = 0;
  // Closes the window at once, with no close request.
  virtual Status destroy(std::string_view label) = 0;
  virtual Status navigate(std::string_view label, std::string_view url) = 0;
  virtual Status set_always_on_top(std::string_view label, bool on_top) = 0;
  virtual Status set_icon(std::string_view label, const RgbaImage& icon) = 0;
  virtual Result<double> scale_factor(std::string_view label) const = 0;
  // Top-left corner of the whole window, frame included, physical pixels.
  virtual Result<PhysicalPosition> outer_position(std::string_view label) const = 0;
  // The content area, physical pixels.
  virtual Result<PhysicalSize> inner_size(std::string_view label) const = 0;
};

// Runs tasks on worker threads. Tasks may use the application handle, whose
// window operations they reach through the loop.
class TaskPool {
 public:
  virtual ~TaskPool() = default;
  virtual void spawn(std::function<void()> task) = 0;  // any thread
  // Blocks until every spawned task has finished (used when shutting down and by tests).
  virtual void drain() = 0;
};

// Where per-application data lives.
class DataDirs {
 public:
  virtual ~DataDirs() = default;
  // The per-application data directory for identifier; none when unresolvable.
  virtual std::optional<std::filesystem::path> app_data_dir(std::string_view identifier) const = 0;
};

// One running instance per identifier.
class SingleInstanceService {
 public:
  enum class Role { primary, secondary };
  virtual ~SingleInstanceService() = default;
  // Claims identifier before any window exists. A secondary launch has handed
  // argv and cwd to the running instance by the time this returns. The
  // primary receives later hand-overs through PlatformSink::hand_over.
  virtual Result<Role> claim(std::string_view identifier, const std::vector<std::string>& argv,
                             const std::string& cwd) = 0;
};

// Registration of URL schemes with the operating system for the current user.
class SchemeRegistrar {
 public:
  virtual ~SchemeRegistrar() = default;
  virtual Status register_schemes(std::string_view identifier, const std::vector<std::string>& schemes) = 0;
};

// Answers one command call. resolve/reject may be called from any thread;
// the bridge delivers exactly one of them to the page.
class Reply {
 public:
  virtual ~Reply() = default;
  virtual void resolve(const Json& value) = 0;
  virtual void reject(const Json& error) = 0;
};

// Where a backend delivers what happens on its side. All on the loop thread.
class PlatformSink {
 public:
  virtual ~PlatformSink() = default;
  // Moves and resizes are reported at most once per window and frame (16 ms),
  // after the window's last change in it, as moved when its position changed
  // since the last report, else as resized: a storm of events costs one
  // report per window and frame.
  virtual void window_event(const std::string& label, WindowEventKind kind) = 0;
  // The events of one frame together, in order: a backend that reports the
  // windows changed in a frame at once lets the handler make one store
  // update of them.
  // By default each is handed to window_event.
  virtual void window_events(const std::vector<WindowEvent>& events) {
    for (const auto& event : events) window_event(event.label, event.kind);
  }
  // A window is gone (closed by the user or destroyed).
  virtual void window_closed(const std::string& label) = 0;
  // A call's arguments that cannot be read as JSON come as args_error, in
  // the reader's words; a call whose name, JSON text and bytes together pass
  // MAX_CALL_BYTES (platform/bridge_text.h) is refused before it gets here.
  virtual void command(CommandCall call, std::shared_ptr<Reply> reply) = 0;
  virtual void hand_over(HandOver hand_over) = 0;
};

// A backend: every service above, and the hook to learn where to deliver.
class Backend {
 public:
  virtual ~Backend() = default;
  // Creates the loop on the calling thread with the fixed configuration.
  // Called once, on the main thread, before any other service is used.
  virtual Status init(const Config& config, PlatformSink& sink) = 0;
  virtual EventLoop& loop() = 0;
  virtual WindowService& windows() = 0;
  virtual TaskPool& tasks() = 0;
  virtual DataDirs& dirs() = 0;
  virtual SingleInstanceService& single_instance() = 0;
  virtual SchemeRegistrar& schemes() = 0;
};

}  // namespace zorvan
