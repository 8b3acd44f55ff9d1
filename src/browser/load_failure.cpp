#include "browser/load_failure.h"

#include "browser/shell_page.h"
#include "config.h"
#include "url/url.h"

namespace zorvan {

bool shows_failure_page(LoadFailure failure) { return failure != LoadFailure::not_shown; }

bool retries_by_itself(LoadFailure failure) {
  return failure != LoadFailure::not_shown && failure != LoadFailure::certificate;
}

std::chrono::seconds load_retry_delay(unsigned failed_attempts) {
  constexpr std::chrono::seconds first{5};
  constexpr std::chrono::seconds longest{60};
  std::chrono::seconds delay = first;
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
    case LoadFailure::other:
    case LoadFailure::not_shown:
      break;
  }
  return "The connection to the server failed.";
}

std::string load_failure_page_html(std::string_view url, LoadFailure failure, std::string_view engine_text,
                                   std::optional<std::chrono::seconds> retry_in) {
  auto parsed = url::parse(url);
  std::string host = parsed && parsed->has_host() ? parsed->host() : std::string(url);
  ShellPage page;
  page.title = std::string(PRODUCT_NAME);
  page.heading = std::string(PRODUCT_NAME);
  page.lines.push_back("Cannot reach " + host + ".");
  page.lines.emplace_back(load_failure_words(failure));
  page.detail = std::string(engine_text);
  if (retry_in) {
    page.countdown_seconds = static_cast<int>(retry_in->count());
    page.countdown_lead = "Trying again by itself when the network comes back, or in";
  }
  page.button_id = "retry";
  page.button_label = "Try again";
  page.button_href = std::string(url);
  return shell_page_html(page);
}

}  // namespace zorvan
