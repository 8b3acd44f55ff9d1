// The event loop of the main thread: the Win32 message loop, with closures
// posted from any thread to a message-only window that runs them in order.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>

#include "platform/services.h"

namespace zorvan {

class Win32EventLoop final : public EventLoop {
 public:
  // Creates the loop's window on the calling thread, which owns the loop.
  Win32EventLoop();
  ~Win32EventLoop() override;
  Win32EventLoop(const Win32EventLoop&) = delete;
  Win32EventLoop& operator=(const Win32EventLoop&) = delete;

  bool on_loop_thread() const override;
  bool post(std::function<void()> fn) override;
  int run() override;
  void quit(int status) override;

  // Runs fn, which may run a modal loop of its own (a system dialog): posted
  // closures wait meanwhile and run once fn has returned, so none runs in
  // the middle of another. Only from a closure of the loop's own: the
  // WebView2 runtime allows no modal loop inside one of its handlers.
  void run_modal(const std::function<void()>& fn);

 private:
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  void run_posted();
  // Ends one hold; the last one runs what was held back.
  void release_hold();

  DWORD thread_id_;
  HWND hwnd_ = nullptr;
  std::mutex mutex_;  // guards queue_ and ended_
  std::deque<std::function<void()>> queue_;
  bool ended_ = false;
  int status_ = 0;
  int pumping_ = 0;        // loop thread only: nesting depth of run_modal
  bool deferred_ = false;  // loop thread only: closures held back while pumping
};

}  // namespace zorvan
