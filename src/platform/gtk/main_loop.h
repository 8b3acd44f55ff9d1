// The event loop of the desktop backend: the GLib main loop of the default
// main context, with a queue of posted closures drained from an idle source.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/services.h"

typedef struct _GMainLoop GMainLoop;

namespace zorvan {

class GLibEventLoop final : public EventLoop {
 public:
  // Binds the loop to the calling thread and the default main context.
  GLibEventLoop();
  ~GLibEventLoop() override;
  GLibEventLoop(const GLibEventLoop&) = delete;
  GLibEventLoop& operator=(const GLibEventLoop&) = delete;

  bool on_loop_thread() const override;
  bool post(std::function<void()> fn) override;
  // Also ends with status 0 on SIGTERM, SIGINT or SIGHUP while it runs.
  int run() override;
  // Ends run() with status; closures not yet run are dropped, and post()
  // answers false from then on.
  void quit(int status) override;
  bool ended() const;

 private:
  static int dispatch(void* self);
  static int on_end_signal(void* self);
  void drain_queue();

  std::thread::id thread_;
  GMainLoop* loop_;
  mutable std::mutex mutex_;  // guards everything below
  std::deque<std::function<void()>> queue_;
  unsigned source_ = 0;  // the pending idle source, 0 when none
  bool ended_ = false;
  int status_ = 0;
};

}  // namespace zorvan
