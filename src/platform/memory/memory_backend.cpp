/*
 * Plays a desktop in memory: windows are entries in a map, the loop is a queue of functions, and
 * requests are kept as JSON in a log. Deliveries post a function and then run the loop until idle,
 * so the sink hears of them from within the loop. Requests on an existing window share one path
 * that logs, checks for a requested failure, finds the window and applies the change. init comes
 * first, as it supplies the sink and the loop's thread. The mutex covers the queue, the log and
 * the worker bookkeeping; the window map and the failure table are used without it and belong to
 * the loop thread.
 */
#include "platform/memory/memory_backend.h"

#include <cmath>
#include <cstdio>
#include <utility>

namespace zorvan {

namespace {

// The pretend screen that centred windows are placed on, in physical pixels.
constexpr std::int32_t SCREEN_WIDTH = 1920;
constexpr std::int32_t SCREEN_HEIGHT = 1080;
// The frame the pretend window manager puts around the content area.
constexpr std::int32_t FRAME_TOP = 30;

// The label is left out because create logs it as "window". A missing position reads "centred", a
// missing position_scale leaves no member at all, and an icon appears as its short description
// rather than its pixels.
Json options_json(const WindowOptions& o) {
  Json j = Json::object();
  j["url"] = o.url;
  j["title"] = o.title;
  j["user_agent"] = o.user_agent;
  j["size"] = Json::array({o.size.width, o.size.height});
  j["min_size"] = Json::array({o.min_size.width, o.min_size.height});
  j["position"] = o.position ? Json::array({o.position->x, o.position->y}) : Json("centred");
  if (o.position_scale) j["position_scale"] = *o.position_scale;
  j["resizable"] = o.resizable;
  j["always_on_top"] = o.always_on_top;
  j["icon"] = o.icon ? MemoryBackend::describe_image(*o.icon) : Json(nullptr);
  return j;
}

std::string missing(std::string_view label) { return "no window labelled " + std::string(label); }

}  // namespace

MemoryBackend::MemoryBackend(std::optional<std::filesystem::path> data_dir) : data_dir_(std::move(data_dir)) {}

// The threads are swapped out under the lock but joined after it is released: a finishing task
// takes mutex_ to lower running_tasks_, so joining with the lock held would deadlock. Functions
// still queued are dropped unrun, and post answers false from here on.
MemoryBackend::~MemoryBackend() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    queue_.clear();
    threads.swap(threads_);
  }
  wake_.notify_all();
  for (auto& t : threads) t.join();
}

Status MemoryBackend::init(const Config&, PlatformSink& sink) {
  sink_ = &sink;
  loop_thread_ = std::this_thread::get_id();
  if (auto f = failure("init", "")) return zorvan::fail(*f);
  return ok();
}

// Width and height stand beside the hash because it covers the bytes alone: a 2 x 8 and a 4 x 4
// image with equal bytes hash alike. The text buffer holds 16 zero-padded hex digits and the
// terminator.
Json MemoryBackend::describe_image(const RgbaImage& image) {
  std::uint64_t hash = 1469598103934665603ULL;
  for (std::uint8_t b : image.rgba) {
    hash ^= b;
    hash *= 1099511628211ULL;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return Json{{"width", image.width}, {"height", image.height}, {"fnv1a", text}};
}

// ---------------------------------------------------------------- test controls

std::vector<Json> MemoryBackend::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}
std::size_t MemoryBackend::log_size() const {
  std::lock_guard lock(mutex_);
  return log_.size();
}
void MemoryBackend::record(Json entry) {
  std::lock_guard lock(mutex_);
  log_.push_back(std::move(entry));
}

// Within the class this name hides the free function fail, which is why the methods here spell out
// zorvan::fail for an error result.
void MemoryBackend::fail(const std::string& operation, const std::string& label) {
  failures_[{operation, label}] = true;
}
void MemoryBackend::clear_failures() { failures_.clear(); }

std::optional<std::string> MemoryBackend::failure(std::string_view operation, std::string_view label) const {
  // The exact label is tried first, then the empty label that stands for all windows. After
  // fail("navigate", "a") only "a" is refused; after fail("navigate") "a" and "b" both are.
  for (const auto& key : {std::pair<std::string, std::string>{std::string(operation), std::string(label)},
                          std::pair<std::string, std::string>{std::string(operation), ""}}) {
    if (failures_.contains(key)) return std::string(operation) + " failed (on request)";
  }
  return std::nullopt;
}

std::optional<MemoryBackend::Window> MemoryBackend::window(const std::string& label) const {
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

// Sets just the values given and ignores an unknown label. No event is delivered and size is not
// recomputed from a new scale, so a test that wants a moved or resized report delivers it itself.
void MemoryBackend::set_geometry(const std::string& label, std::optional<double> scale,
                                 std::optional<PhysicalPosition> position, std::optional<PhysicalSize> size) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  if (scale) it->second.scale = *scale;
  if (position) it->second.position = *position;
  if (size) it->second.size = *size;
}

void MemoryBackend::set_minimized(const std::string& label, bool minimized) {
  if (auto it = windows_.find(label); it != windows_.end()) it->second.minimized = minimized;
}

void MemoryBackend::deliver_event(const std::string& label, WindowEventKind kind) {
  post([this, label, kind] {
    // Checked when the function runs, not when it is posted, since work queued earlier may have
    // removed the window.
    if (sink_ && windows_.contains(label)) sink_->window_event(label, kind);
  });
  run_until_idle();
}

void MemoryBackend::deliver_events(const std::vector<WindowEvent>& events) {
  post([this, events] {
    std::vector<WindowEvent> live;
    for (const auto& event : events) {
      // The whole batch is filtered before the sink hears of it, so the order is kept and a batch
      // with no window left is not reported.
      if (windows_.contains(event.label)) live.push_back(event);
    }
    if (sink_ && !live.empty()) sink_->window_events(live);
  });
  run_until_idle();
}

void MemoryBackend::user_close(const std::string& label) {
  post([this, label] {
    if (!sink_ || !windows_.contains(label)) return;
    // The close request is never vetoed: the window goes right after it.
    sink_->window_event(label, WindowEventKind::close_requested);
    // The handler of the close request may already have destroyed the window, and destroy reports
    // the closing itself; erase then answers 0 and window_closed is not sent twice.
    if (windows_.erase(label) > 0) sink_->window_closed(label);
  });
  run_until_idle();
}

void MemoryBackend::deliver_call(CommandCall call, std::shared_ptr<Reply> reply) {
  // The lambda is mutable so that it can move its captures on to the sink; it runs once.
  post([this, call = std::move(call), reply = std::move(reply)]() mutable {
    if (sink_) sink_->command(std::move(call), std::move(reply));
  });
  run_until_idle();
}

void MemoryBackend::deliver_hand_over(HandOver hand_over) {
  post([this, hand_over = std::move(hand_over)]() mutable {
    if (sink_) sink_->hand_over(std::move(hand_over));
  });
  run_until_idle();
}

// ---------------------------------------------------------------- EventLoop

bool MemoryBackend::on_loop_thread() const { return std::this_thread::get_id() == loop_thread_; }

bool MemoryBackend::post(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    if (ended_) return false;
    queue_.push_back(std::move(fn));
  }
  wake_.notify_all();
  return true;
}

bool MemoryBackend::pump_once() {
  std::function<void()> fn;
  {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return false;
    // The function is taken out under the lock and called without it, because it may post or
    // record, and both lock the same non-recursive mutex.
    fn = std::move(queue_.front());
    queue_.pop_front();
  }
  fn();
  return true;
}

// Idle means an empty queue and no running task, both read under one lock. A task's count drops
// only after the task returns, so whatever it posted is already queued by then and gets run.
// Calling this from a spawned task would wait forever on that task's own count.
void MemoryBackend::run_until_idle() {
  for (;;) {
    while (pump_once()) {
    }
    std::unique_lock lock(mutex_);
    if (running_tasks_ == 0 && queue_.empty()) return;
    wake_.wait(lock, [this] { return !queue_.empty() || running_tasks_ == 0; });
  }
}

int MemoryBackend::run() {
  run_until_idle();
  return ended_ ? exit_status_ : -1;
}

void MemoryBackend::quit(int status) {
  // Logged before the lock is taken, since record locks mutex_ itself.
  record(Json{{"req", "quit"}, {"status", status}});
  std::lock_guard lock(mutex_);
  ended_ = true;
  exit_status_ = status;
  queue_.clear();
}

// ---------------------------------------------------------------- WindowService

Status MemoryBackend::create(const WindowOptions& options) {
  Json req = {{"req", "create"}, {"window", options.label}, {"options", options_json(options)}};
  // Logged before the checks, so refused attempts show up in the log too.
  record(req);
  if (auto f = failure("create", options.label)) return zorvan::fail(*f);
  if (windows_.contains(options.label))
    return zorvan::fail("a window with label `" + options.label + "` already exists");
  Window w;
  w.options = options;
  w.url = options.url;
  w.always_on_top = options.always_on_top;
  // A position that says the scale it was taken at puts the window back at
  // that scale and at the physical place the position stands for, as a
  // desktop that still has the monitor it was on does; otherwise logical
  // pixels are physical ones here.
  const bool at_scale = options.position && options.position_scale && *options.position_scale > 0;
  if (at_scale) w.scale = *options.position_scale;
  // For example, 800 x 600 at scale 1.5 becomes 1200 x 900, and a position of 100, 50 becomes 150,
  // 75. Without a usable position_scale the scale stays 1.0.
  w.size = {static_cast<std::uint32_t>(std::lround(options.size.width * w.scale)),
            static_cast<std::uint32_t>(std::lround(options.size.height * w.scale))};
  if (options.position) {
    w.position = {static_cast<std::int32_t>(std::lround(options.position->x * w.scale)),
                  static_cast<std::int32_t>(std::lround(options.position->y * w.scale))};
  } else {
    // An 800 x 600 window lands at x = (1920 - 800) / 2 = 560 and y = (1080 - 600 - 30) / 2 = 225.
    // The casts to signed come before the subtraction so that a window wider than the screen gets
    // a negative x, -40 for a width of 2000, instead of wrapping around.
    w.position = {(SCREEN_WIDTH - static_cast<std::int32_t>(w.size.width)) / 2,
                  (SCREEN_HEIGHT - static_cast<std::int32_t>(w.size.height) - FRAME_TOP) / 2};
  }
  windows_.emplace(options.label, std::move(w));
  return ok();
}

bool MemoryBackend::exists(std::string_view label) const { return windows_.find(label) != windows_.end(); }

// The labels come sorted, in the map's order, not in order of creation.
std::vector<std::string> MemoryBackend::labels() const {
  std::vector<std::string> out;
  for (const auto& [label, w] : windows_) out.push_back(label);
  return out;
}

// A requested failure is reported ahead of a missing window, and apply runs only when both checks
// pass. It is called before this returns, so callers may capture their arguments by reference.
Status MemoryBackend::simple_request(std::string_view operation, std::string_view label, Json extra,
                                     const std::function<void(Window&)>& apply) {
  Json req = {{"req", operation}, {"window", label}};
  // Callers with nothing to add pass nullptr, which becomes a null value; update would throw on
  // anything but an object.
  if (extra.is_object()) req.update(extra);
  record(req);
  if (auto f = failure(operation, label)) return zorvan::fail(*f);
  auto it = windows_.find(label);
  if (it == windows_.end()) return zorvan::fail(missing(label));
  apply(it->second);
  return ok();
}

Status MemoryBackend::unminimize(std::string_view label) {
  return simple_request("unminimize", label, nullptr, [](Window& w) { w.minimized = false; });
}
Status MemoryBackend::focus(std::string_view label) {
  return simple_request("focus", label, nullptr, [](Window&) {});
}
Status MemoryBackend::destroy(std::string_view label) {
  // The change is empty because the entry must outlive the call that holds a reference to it; the
  // erase follows, and its find cannot miss as the label was just found.
  auto st = simple_request("destroy", label, nullptr, [](Window&) {});
  if (!st) return st;
  // Destroying makes no close request; the window is simply gone.
  windows_.erase(windows_.find(label));
  // Told directly rather than through the queue, and after the erase, so exists() already answers
  // false inside the handler.
  if (sink_) sink_->window_closed(std::string(label));
  return ok();
}
Status MemoryBackend::navigate(std::string_view label, std::string_view url) {
  // options.url keeps the address the window was created with; only url follows navigation.
  return simple_request("navigate", label, Json{{"url", url}}, [&](Window& w) { w.url = std::string(url); });
}
Status MemoryBackend::set_always_on_top(std::string_view label, bool on_top) {
  return simple_request("set_always_on_top", label, Json{{"on_top", on_top}},
                        [&](Window& w) { w.always_on_top = on_top; });
}
Status MemoryBackend::set_icon(std::string_view label, const RgbaImage& icon) {
  return simple_request("set_icon", label, Json{{"icon", describe_image(icon)}}, [&](Window& w) { w.icon = icon; });
}

// This query and the two after it leave no log entry, but they can be made to fail like the
// requests.
Result<double> MemoryBackend::scale_factor(std::string_view label) const {
  if (auto f = failure("scale_factor", label)) return zorvan::fail(*f);
  auto it = windows_.find(label);
  if (it == windows_.end()) return zorvan::fail(missing(label));
  return it->second.scale;
}
Result<PhysicalPosition> MemoryBackend::outer_position(std::string_view label) const {
  if (auto f = failure("outer_position", label)) return zorvan::fail(*f);
  auto it = windows_.find(label);
  if (it == windows_.end()) return zorvan::fail(missing(label));
  return it->second.position;
}
Result<PhysicalSize> MemoryBackend::inner_size(std::string_view label) const {
  if (auto f = failure("inner_size", label)) return zorvan::fail(*f);
  auto it = windows_.find(label);
  if (it == windows_.end()) return zorvan::fail(missing(label));
  return it->second.size;
}

// ---------------------------------------------------------------- TaskPool

void MemoryBackend::spawn(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  // Counted before the thread starts, so run_until_idle cannot take the loop for idle between the
  // two steps. Finished threads stay in threads_ until the destructor joins them.
  ++running_tasks_;
  threads_.emplace_back([this, task = std::move(task)] {
    task();
    {
      std::lock_guard inner(mutex_);
      --running_tasks_;
    }
    wake_.notify_all();
  });
}

// Waiting has to run the queue as well, because a task may itself be waiting for work it posted to
// the loop.
void MemoryBackend::drain() { run_until_idle(); }

// ---------------------------------------------------------------- DataDirs

std::optional<std::filesystem::path> MemoryBackend::app_data_dir(std::string_view) const {
  // The identifier plays no part: the directory given to the constructor is the answer for any of
  // them.
  if (failure("app_data_dir", "")) return std::nullopt;
  return data_dir_;
}

// ---------------------------------------------------------------- services

Result<SingleInstanceService::Role> MemoryBackend::claim(std::string_view identifier,
                                                         const std::vector<std::string>& argv, const std::string& cwd) {
  record(Json{{"req", "claim"}, {"identifier", identifier}});
  if (auto f = failure("claim", "")) return zorvan::fail(*f);
  if (!other_running_) return Role::primary;
  // The hand-over is only logged here; deliver_hand_over plays the receiving side.
  record(Json{{"req", "hand_over"}, {"args", argv}, {"cwd", cwd}});
  return Role::secondary;
}

Status MemoryBackend::register_schemes(std::string_view identifier, const std::vector<std::string>& schemes) {
  record(Json{{"req", "register_schemes"}, {"identifier", identifier}, {"schemes", schemes}});
  if (auto f = failure("register_schemes", "")) return zorvan::fail(*f);
  return ok();
}

}  // namespace zorvan
