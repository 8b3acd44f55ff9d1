// What a window shows when the page it was asked to load could not be reached
// at all (no answer, no network, a certificate that does not check out): a
// page of the shell's own naming the host and what went wrong, with a "Try
// again" button. Pure decisions and the page itself, shared by every backend;
// an answer the server did send (an HTTP error page included) is never
// replaced.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace zorvan {

enum class LoadFailure {
  not_shown,        // not a failure to reach the site (cancelled, a download, …): the engine's handling stays
  host_not_found,   // the name does not resolve
  refused,          // the server refused the connection
  timed_out,        // no answer in time
  offline,          // no route to the network or the host
  connection_lost,  // the connection broke before an answer
  certificate,      // the server's certificate was not accepted
  other,            // any other failure to reach it
};

// How long a page of the exchange may take to answer (its first response)
// before the load counts as failed for want of an answer.
inline constexpr std::chrono::seconds LOAD_DEADLINE{30};

// How often a window on the page checks whether the exchange takes a
// connection again (a connection, no page load).
inline constexpr std::chrono::seconds SITE_CHECK_INTERVAL{3};

// True when the failure is shown on the shell's page; false leaves it to the engine.
bool shows_failure_page(LoadFailure failure);

// True for an address of site_origin: only those get the shell's page with
// the product's name and retries; any other address gets a plain page.
bool is_site_page(std::string_view site_origin, std::string_view url);

// True when the window tries again by itself (when the network comes back,
// and on a growing interval). A certificate error waits for the user.
bool retries_by_itself(LoadFailure failure);

// The pause before the automatic attempt after `failed_attempts` automatic
// attempts that failed: 5 s, then doubling, at most 60 s.
std::chrono::seconds load_retry_delay(unsigned failed_attempts);

// When a window on the page loads the exchange again: on the schedule of
// load_retry_delay, and at once when a check finds the exchange taking
// connections after one found it not taking them since the last attempt. A
// host that took connections all along while its page failed waits for the
// schedule, so a server that accepts and never answers is not asked more.
class LoadRetry {
 public:
  // The pause before the next scheduled attempt.
  std::chrono::seconds next_delay() const { return load_retry_delay(failed_attempts_); }
  // An automatic attempt is made now.
  void on_attempt() {
    ++failed_attempts_;
    host_seen_down_ = false;
  }
  // A check's result; true when the page is to be loaded now.
  bool on_site_check(bool answered) {
    if (!answered) {
      host_seen_down_ = true;
      return false;
    }
    return host_seen_down_;
  }
  // The server answered a load: the next failure starts the schedule afresh.
  void on_answer() { *this = LoadRetry{}; }

 private:
  unsigned failed_attempts_ = 0;
  bool host_seen_down_ = false;
};

// What went wrong, in plain words.
std::string_view load_failure_words(LoadFailure failure);

// The page: the product name, the host of url, the failure in plain words,
// the engine's own text in small print, when it tries again (retry_in, none
// for a failure that waits for the user) and a "Try again" button that loads
// url.
// back_href, when given, is the page to go back to ("Back to the terminal").
std::string load_failure_page_html(std::string_view url, LoadFailure failure, std::string_view engine_text,
                                   std::optional<std::chrono::seconds> retry_in, std::string_view back_href = {});

// The page for an address that is not the exchange's: the host it could not
// reach, the failure in plain words and the way back (back_href); neither
// the product's name nor an attempt of its own.
std::string foreign_load_failure_page_html(std::string_view url, LoadFailure failure, std::string_view back_href);

}  // namespace zorvan
