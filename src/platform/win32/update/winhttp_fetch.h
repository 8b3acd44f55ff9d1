// Fetching the update manifest and installer over WinHTTP with the system's
// proxy settings, bounded in time and size. Synchronous: callers run it on a
// worker thread, never on the loop.
#pragma once

#include <windows.h>
// After windows.h, which it relies on.
#include <winhttp.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

#include "platform/types.h"

namespace zorvan::win32 {

// A WinHTTP handle (session, connection or request), closed when it goes out
// of scope.
class InternetHandle {
 public:
  explicit InternetHandle(HINTERNET handle = nullptr) : handle_(handle) {}
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  ~InternetHandle() {
    if (handle_ != nullptr) WinHttpCloseHandle(handle_);
  }
  explicit operator bool() const { return handle_ != nullptr; }
  HINTERNET get() const { return handle_; }
  // Gives the handle up without closing it (someone else closed it).
  void release() { handle_ = nullptr; }

 private:
  HINTERNET handle_;
};

struct FetchLimits {
  // Each of the resolve, connect, send and receive steps.
  std::chrono::milliseconds step_timeout{30000};
  // The whole fetch, however the server trickles its bytes.
  std::chrono::milliseconds deadline{std::chrono::minutes(10)};
};

// Lets another thread end a fetch early: cancel() closes the request the
// fetch waits on, which makes its pending call fail at once.
class FetchCancel {
 public:
  void cancel();
  bool cancelled() const { return cancelled_; }

  // Used by the fetch: the request it waits on (false: cancelled already),
  // and its end, which answers whether cancel() closed the request.
  bool attach(HINTERNET request);
  bool detach();

 private:
  std::mutex mutex_;
  HINTERNET request_ = nullptr;
  bool closed_ = false;  // cancel() closed request_
  std::atomic<bool> cancelled_{false};
};

// The body of a 200 answer at url, at most max_bytes; a longer body (by
// Content-Length or as read) fails without reading on.
Result<std::string> fetch_bytes(const std::string& url, std::uint64_t max_bytes, const FetchLimits& limits,
                                FetchCancel& cancel);

// Writes the body of a 200 answer at url to file (replacing it), which must
// be exactly size bytes: more bytes than that, or fewer, fail. On failure the
// file is removed.
Status fetch_to_file(const std::string& url, const std::filesystem::path& file, std::uint64_t size,
                     const FetchLimits& limits, FetchCancel& cancel);

}  // namespace zorvan::win32
