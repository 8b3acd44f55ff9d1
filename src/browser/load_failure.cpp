/*
 * Decides which failed loads get a page and which are retried and after what pause, and builds the
 * HTML to show. Both page builders take the host from the address, fill a ShellPage with plain
 * text and hand it to shell_page_html. That function does the escaping, so text escaped here would
 * show its entities to the user. The builders do not work out the pause themselves; it comes in as
 * retry_in.
 */
#include "browser/load_failure.h"

#include "browser/shell_page.h"
#include "config.h"
#include "url/url.h"

namespace zorvan {

bool shows_failure_page(LoadFailure failure) { return failure != LoadFailure::not_shown; }

bool is_site_page(std::string_view site_origin, std::string_view url) {
  auto page = url::parse(url);
  auto site = url::parse(site_origin);
  // An address that does not parse counts as foreign, and so does one with the site's host but a
  // scheme other than https.
  return page && site && page->scheme() == "https" && url::same_origin(*page, *site);
}

bool retries_by_itself(LoadFailure failure) {
  return failure != LoadFailure::not_shown && failure != LoadFailure::certificate;
}

std::chrono::seconds load_retry_delay(unsigned failed_attempts) {
  constexpr std::chrono::seconds first{5};
  constexpr std::chrono::seconds longest{60};
  std::chrono::seconds delay = first;
  // Doubling stops once the pause reaches the cap, so a huge count can neither overflow nor loop
  // for long. Counts 0 to 3 give 5, 10, 20 and 40 s; 4 gives 80, cut to 60 below.
  for (unsigned i = 0; i < failed_attempts && delay < longest; ++i) delay *= 2;
  return delay < longest ? delay : longest;
}

std::string_view load_failure_words(LoadFailure failure) {
  switch (failure) {
    case LoadFailure::host_not_found:
      return "The address could not be found. Your computer may be offline, or its name service cannot be "
             "reached.";
    case LoadFailure::refused:
      return "The server did not accept the connection. It may be down for maintenance.";
    case LoadFailure::timed_out:
      return "The server took too long to answer.";
    case LoadFailure::offline:
      return "The network cannot be reached. Check the Wi-Fi, cable or VPN connection.";
    case LoadFailure::connection_lost:
      return "The connection was lost before the server answered.";
    case LoadFailure::certificate:
      return "The server's security certificate could not be verified, so the connection was stopped to "
             "protect your account. Check the computer's date and time, or ask your network administrator.";
    // Both leave the switch for the general sentence after it, which also answers a value outside
    // the enum.
    case LoadFailure::other:
    case LoadFailure::not_shown:
      break;
  }
  return "The connection to the server failed.";
}

namespace {

// The host (and port) as the address bar would show it; the address itself
// when it has none.
std::string host_of(std::string_view url) {
  auto parsed = url::parse(url);
  return parsed && parsed->has_host() ? parsed->host() : std::string(url);
}

void add_back_link(ShellPage& page, std::string_view back_href) {
  page.back_id = "back";
  page.back_label = "Back to the terminal";
  page.back_href = std::string(back_href);
}

}  // namespace

std::string load_failure_page_html(std::string_view url, LoadFailure failure, std::string_view engine_text,
                                   std::optional<std::chrono::seconds> retry_in, std::string_view back_href) {
  std::string host = host_of(url);
  ShellPage page;
  page.title = std::string(PRODUCT_NAME);
  page.heading = std::string(PRODUCT_NAME);
  page.lines.push_back("Cannot reach " + host + ".");
  page.lines.emplace_back(load_failure_words(failure));
  page.detail = std::string(engine_text);
  // With no retry_in, countdown_seconds stays unset, and the page gets neither the countdown line
  // nor its script.
  if (retry_in) {
    page.countdown_seconds = static_cast<int>(retry_in->count());
    page.countdown_lead = "Trying again by itself when the network comes back, or in";
  }
  page.button_id = "retry";
  page.button_label = "Try again";
  page.button_href = std::string(url);
  // A back link to the address that just failed would only repeat the retry button, so it is left
  // out.
  if (!back_href.empty() && back_href != url) add_back_link(page, back_href);
  return shell_page_html(page);
}

std::string foreign_load_failure_page_html(std::string_view url, LoadFailure failure, std::string_view back_href) {
  std::string host = host_of(url);
  ShellPage page;
  page.title = host;
  page.heading = "Cannot reach " + host;
  page.lines.emplace_back(load_failure_words(failure));
  add_back_link(page, back_href);
  // The way back is the one button: the page neither names the product nor
  // loads the address again by itself.
  page.button_id = page.back_id;
  page.button_label = page.back_label;
  page.button_href = page.back_href;
  // shell_page_html draws the second link whenever back_href is set, so without this the same link
  // would appear twice, under one id.
  page.back_href.clear();
  return shell_page_html(page);
}

}  // namespace zorvan
