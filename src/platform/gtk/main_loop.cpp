#include "platform/gtk/main_loop.h"

#include <glib-unix.h>
#include <glib.h>

#include <csignal>
#include <utility>
#include <vector>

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

int GLibEventLoop::on_end_signal(void* self) {
  static_cast<GLibEventLoop*>(self)->quit(0);
  return G_SOURCE_CONTINUE;
}

int GLibEventLoop::run() {
  if (ended()) {
    std::lock_guard lock(mutex_);
    return status_;
  }
  // A log-out, `systemctl --user stop` or Ctrl+C ends the run as the last
  // window's close does, so that what follows the loop (the data files'
  // queued saves) still happens; the default action would end the process
  // on the spot.
  std::vector<guint> signals;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) signals.push_back(g_unix_signal_add(signal, &on_end_signal, this));
  g_main_loop_run(loop_);
  for (guint source : signals) g_source_remove(source);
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
