#include "platform/win32/message_loop.h"

#include <utility>

namespace zorvan {

namespace {

constexpr UINT RUN_POSTED = WM_APP + 1;
constexpr wchar_t CLASS_NAME[] = L"ZorvanLoop";

}  // namespace

Win32EventLoop::Win32EventLoop() : thread_id_(GetCurrentThreadId()) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = window_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = CLASS_NAME;
  RegisterClassExW(&wc);  // fails harmlessly when a second loop registers it again
  hwnd_ = CreateWindowExW(0, CLASS_NAME, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

Win32EventLoop::~Win32EventLoop() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    queue_.clear();
  }
  if (hwnd_ != nullptr) DestroyWindow(hwnd_);
}

bool Win32EventLoop::on_loop_thread() const { return GetCurrentThreadId() == thread_id_; }

bool Win32EventLoop::post(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    if (ended_ || hwnd_ == nullptr) return false;
    queue_.push_back(std::move(fn));
  }
  // One message may carry several closures; run_posted empties the queue.
  PostMessageW(hwnd_, RUN_POSTED, 0, 0);
  return true;
}

void Win32EventLoop::run_posted() {
  if (pumping_ > 0) {
    deferred_ = true;
    return;
  }
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty() || ended_) return;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    fn();
  }
}

LRESULT CALLBACK Win32EventLoop::window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == RUN_POSTED) {
    if (auto* self = reinterpret_cast<Win32EventLoop*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))) self->run_posted();
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

int Win32EventLoop::run() {
  MSG msg;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (ended_) break;
    }
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got <= 0) break;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    dropped.swap(queue_);
  }
  // Closures never run are destroyed here, outside the lock: whatever they
  // own (a promise, an answer) is broken now rather than left waiting.
  dropped.clear();
  return status_;
}

void Win32EventLoop::quit(int status) {
  std::lock_guard lock(mutex_);
  if (ended_) return;
  status_ = status;
  ended_ = true;
  // Wakes GetMessage so that run() sees the end.
  PostThreadMessageW(thread_id_, WM_NULL, 0, 0);
}

void Win32EventLoop::run_modal(const std::function<void()>& fn) {
  ++pumping_;
  fn();
  release_hold();
}

void Win32EventLoop::release_hold() {
  if (--pumping_ == 0 && deferred_) {
    deferred_ = false;
    PostMessageW(hwnd_, RUN_POSTED, 0, 0);
  }
}

}  // namespace zorvan
