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

// True when the failure is shown on the shell's page; false leaves it to the engine.
bool shows_failure_page(LoadFailure failure);

// True when the window tries again by itself (when the network comes back,
// and on a growing interval). A certificate error waits for the user.
bool retries_by_itself(LoadFailure failure);

// The pause before the automatic attempt after `failed_attempts` automatic
// attempts that failed: 5 s, then doubling, at most 60 s.
std::chrono::seconds load_retry_delay(unsigned failed_attempts);

// What went wrong, in plain words.
std::string_view load_failure_words(LoadFailure failure);

// The page: the product name, the host of url, the failure in plain words,
// the engine's own text in small print, when it tries again (retry_in, none
// for a failure that waits for the user) and a "Try again" button that loads
// url.
std::string load_failure_page_html(std::string_view url, LoadFailure failure, std::string_view engine_text,
                                   std::optional<std::chrono::seconds> retry_in);

}  // namespace zorvan
