#include "platform/gtk/main_loop.h"

#include <glib.h>

#include <utility>

namespace zorvan {

GLibEventLoop::GLibEventLoop() : thread_(std::this_thread::get_id()), loop_(g_main_loop_new(nullptr, FALSE)) {}

GLibEventLoop::~GLibEventLoop() {
  unsigned source = 0;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    queue_.clear();
    source = std::exchange(source_, 0u);
  }
  if (source != 0) g_source_remove(source);
  g_main_loop_unref(loop_);
}

bool GLibEventLoop::on_loop_thread() const { return std::this_thread::get_id() == thread_; }

bool GLibEventLoop::ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

bool GLibEventLoop::post(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  if (ended_) return false;
  queue_.push_back(std::move(fn));
  // One idle source drains everything queued so far; attaching it wakes the
  // loop when this is called from another thread.
  if (source_ == 0) source_ = g_idle_add_full(G_PRIORITY_DEFAULT, &GLibEventLoop::dispatch, this, nullptr);
  return true;
}

int GLibEventLoop::dispatch(void* self) {
  static_cast<GLibEventLoop*>(self)->drain_queue();
  return G_SOURCE_REMOVE;
}

void GLibEventLoop::drain_queue() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    source_ = 0;
    batch.swap(queue_);
  }
  // Closures posted while these run go to a fresh batch behind them.
  for (auto& fn : batch) {
    if (ended()) return;
    fn();
  }
}

int GLibEventLoop::run() {
  if (ended()) {
    std::lock_guard lock(mutex_);
    return status_;
  }
  g_main_loop_run(loop_);
  std::lock_guard lock(mutex_);
  return status_;
}

void GLibEventLoop::quit(int status) {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    if (!ended_) status_ = status;
    ended_ = true;
    dropped.swap(queue_);
  }
  // Destroying the closures may post again: outside the lock, answered false.
  dropped.clear();
  g_main_loop_quit(loop_);
}

}  // namespace zorvan
