/*
 * Fetches a URL with a blocking WinHTTP GET, bounded in bytes, in time per step and in time
 * overall. fetch makes the request and hands each piece of the body to a sink: fetch_bytes gathers
 * the pieces in a string, fetch_to_file writes them to a file it keeps only at the exact size
 * expected. FetchCancel lets another thread break off a blocked call by closing the request; fetch
 * attaches the handle before sending and detaches it on the way out, and the mutex settles which
 * side closes it.
 */
#include "platform/win32/update/winhttp_fetch.h"

#include <algorithm>
#include <cwchar>
#include <functional>
#include <utility>
#include <vector>

#include "platform/win32/core/handle.h"
#include "platform/win32/core/text.h"

namespace zorvan::win32 {

namespace {

using Clock = std::chrono::steady_clock;

// Has to follow the failed call directly, before another system call replaces the thread's last
// error.
std::string last_error(const std::string& what) { return what + ": " + error_text(GetLastError()); }

// WinHTTP takes its time-outs as int: 30 s becomes 30000, and anything beyond about 24.8 days is
// held at the largest int.
int clamp_ms(std::chrono::milliseconds ms) { return static_cast<int>(std::min<long long>(ms.count(), 0x7fffffff)); }

// Receives the body of a 200 answer at url, handing it to sink piece by
// piece; sink fails to stop the fetch. expected_max bounds the body.
Status fetch(const std::string& url, std::uint64_t max_bytes, const FetchLimits& limits, FetchCancel& cancel,
             const std::function<Status(const char*, std::size_t)>& sink) {
  // Taken before the connection is made, so the deadline counts connecting and waiting as well as
  // the body.
  const auto started = Clock::now();
  const std::wstring wide_url = to_wide(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // A length of -1 with a null pointer asks for a pointer into wide_url instead of a copy.
  // wide_url must therefore outlive parts, and the pieces are not zero-terminated, so they are
  // read by their lengths.
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wide_url.c_str(), 0, 0, &parts)) return fail(last_error("the address is unusable"));
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  // The query comes apart from the path: "/a/b?x=1" is split into "/a/b" and "?x=1" and joined
  // again here.
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";
  const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;

  // The system's proxy settings: automatic (Windows 8.1 and later) takes the
  // user's as well as the machine's; the default proxy where it is missing.
  HINTERNET opened = WinHttpOpen(L"ZorvanExchange-Updater/1.0", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                 WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (opened == nullptr) {
    opened = WinHttpOpen(L"ZorvanExchange-Updater/1.0", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                         WINHTTP_NO_PROXY_BYPASS, 0);
  }
  InternetHandle session(opened);
  if (!session) return fail(last_error("cannot open an HTTP session"));
  const int step = clamp_ms(limits.step_timeout);
  if (!WinHttpSetTimeouts(session.get(), step, step, step, step)) return fail(last_error("cannot set time-outs"));
  InternetHandle connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
  if (!connection) return fail(last_error("cannot connect"));
  InternetHandle request(WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                            WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0));
  if (!request) return fail(last_error("cannot make the request"));
  // No redirect to another scheme (https to http).
  DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
  WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
  // The time-outs again on the request itself, and the wait for the answer's
  // head, which some WinHTTP versions bound on their own.
  WinHttpSetTimeouts(request.get(), step, step, step, step);
  DWORD response_timeout = static_cast<DWORD>(step);
  WinHttpSetOption(request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response_timeout, sizeof response_timeout);
  // Attached before the first call that waits on the network, so a cancel from here on can end it.
  // If the cancel came earlier, nothing is attached and request closes its handle as usual.
  if (!cancel.attach(request.get())) return fail("the fetch was cancelled");
  // Declared after request, so it runs before request's destructor on every return below. Where
  // cancel has closed the handle already, release makes request give it up, and it is not closed
  // twice.
  struct Detach {
    FetchCancel& cancel;
    InternetHandle& request;
    ~Detach() {
      if (cancel.detach()) request.release();
    }
  } detach{cancel, request};

  if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !WinHttpReceiveResponse(request.get(), nullptr)) {
    return fail(last_error("no answer from " + url));
  }
  DWORD status = 0, length = sizeof status;
  // The number flag has WinHTTP convert the status to a DWORD instead of giving its text.
  if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &length, WINHTTP_NO_HEADER_INDEX)) {
    return fail(last_error("no status from " + url));
  }
  if (status != 200) return fail(url + " answered with status " + std::to_string(status));
  // Read as text, since the numeric form holds 32 bits only; the 20 digits of the largest 64-bit
  // value fit.
  wchar_t declared[32]{};
  DWORD declared_size = sizeof declared;
  if (WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, declared,
                          &declared_size, WINHTTP_NO_HEADER_INDEX)) {
    // Only an early refusal: an answer without the header goes on, and the loop below counts what
    // really arrives.
    if (std::wcstoull(declared, nullptr, 10) > max_bytes) {
      return fail(url + " announces more than " + std::to_string(max_bytes) + " bytes");
    }
  }

  std::vector<char> buffer(64 * 1024);
  std::uint64_t total = 0;
  for (;;) {
    if (cancel.cancelled()) return fail("the fetch was cancelled");
    // Looked at between reads; a read that is already waiting is bounded by the step time-outs.
    if (Clock::now() - started > limits.deadline) return fail(url + " took longer than the fetch may");
    DWORD read = 0;
    if (!WinHttpReadData(request.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read)) {
      return fail(last_error("the answer from " + url + " broke off"));
    }
    // A successful read of 0 bytes is the end of the body. A body shorter than max_bytes is a
    // success here; fetch_to_file compares the total itself.
    if (read == 0) return ok();
    total += read;
    // Tested before the sink sees the piece, so it never gets a byte over the limit. With the
    // signature's limit of 65, a body of 65 bytes passes and is left to the signature check, while
    // 66 fails here.
    if (total > max_bytes) return fail(url + " sent more than " + std::to_string(max_bytes) + " bytes");
    if (auto taken = sink(buffer.data(), read); !taken) return taken;
  }
}

}  // namespace

void FetchCancel::cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  // Closing a request another thread waits on ends that wait with an error;
  // the fetch then leaves the handle alone (detach).
  if (request_ != nullptr && !closed_) {
    // Closed while the lock is held, so detach waits and then learns of it through closed_.
    WinHttpCloseHandle(request_);
    closed_ = true;
  }
}

bool FetchCancel::attach(HINTERNET request) {
  std::lock_guard lock(mutex_);
  if (cancelled_) return false;
  request_ = request;
  closed_ = false;
  return true;
}

// Answers whether cancel closed the handle, and clears that for the next fetch: one check passes
// the same object to up to three. cancelled_ stays set, so after a cancel the next attach refuses.
bool FetchCancel::detach() {
  std::lock_guard lock(mutex_);
  request_ = nullptr;
  return std::exchange(closed_, false);
}

Result<std::string> fetch_bytes(const std::string& url, std::uint64_t max_bytes, const FetchLimits& limits,
                                FetchCancel& cancel) {
  std::string body;
  auto done = fetch(url, max_bytes, limits, cancel, [&](const char* bytes, std::size_t n) {
    body.append(bytes, n);
    return ok();
  });
  // A body that broke off part-way is dropped, never returned.
  if (!done) return fail(done.error());
  return body;
}

// size is both the limit and the exact length required: of 1000 bytes expected, 1001 fail inside
// fetch and 990 fail at the comparison after it.
Status fetch_to_file(const std::string& url, const std::filesystem::path& file, std::uint64_t size,
                     const FetchLimits& limits, FetchCancel& cancel) {
  Status written = ok();
  std::uint64_t total = 0;
  {
    // Opened without sharing, so nobody else reads or writes the file while it fills; what an
    // earlier download left there is emptied.
    Handle out(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out.valid()) return fail(last_error("cannot write " + to_utf8(file.wstring())));
    written = fetch(url, size, limits, cancel, [&](const char* bytes, std::size_t n) -> Status {
      DWORD done = 0;
      if (!WriteFile(out.get(), bytes, static_cast<DWORD>(n), &done, nullptr) || done != n) {
        return fail(last_error("cannot write the installer"));
      }
      total += n;
      return ok();
    });
    // Flushing and closing are checked too, as a write that succeeded may still fail on its way to
    // the disk.
    if (written && !FlushFileBuffers(out.get())) written = fail(last_error("cannot write the installer"));
    if (written && !out.close()) written = fail(last_error("cannot write the installer"));
  }
  if (written && total != size) {
    written = fail(url + " sent " + std::to_string(total) + " bytes, the update manifest says " + std::to_string(size));
  }
  // The block above has closed the handle by now; while it was open without sharing, the deletion
  // would fail.
  if (!written) DeleteFileW(file.c_str());
  return written;
}

}  // namespace zorvan::win32
