// The page a window shows when its site cannot be reached, and when it tries again.
#include "browser/load_failure.h"

#include <gtest/gtest.h>

#include <string>

namespace zorvan {
namespace {

using namespace std::chrono_literals;

TEST(LoadRetryDelay, GrowsSlowlyToAMinute) {
  const std::chrono::seconds expected[] = {5s, 10s, 20s, 40s, 60s, 60s};
  for (unsigned attempts = 0; attempts < std::size(expected); ++attempts) {
    EXPECT_EQ(load_retry_delay(attempts), expected[attempts]) << attempts;
  }
  EXPECT_EQ(load_retry_delay(1000), 60s);
  EXPECT_EQ(load_retry_delay(~0u), 60s);
}

TEST(LoadFailure, WhatIsShownAndWhatTriesAgain) {
  using F = LoadFailure;
  struct Case {
    F failure;
    bool shown;
    bool retries;
  };
  const Case cases[] = {
      {F::not_shown, false, false},  {F::host_not_found, true, true}, {F::refused, true, true},
      {F::timed_out, true, true},    {F::offline, true, true},        {F::connection_lost, true, true},
      {F::certificate, true, false}, {F::other, true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shows_failure_page(c.failure), c.shown) << static_cast<int>(c.failure);
    EXPECT_EQ(retries_by_itself(c.failure), c.retries) << static_cast<int>(c.failure);
  }
}

TEST(LoadFailurePage, NamesTheHostAndTheFailure) {
  std::string html = load_failure_page_html("https://exchange.zorvan.example:8443/terminal?x=1&y=2",
                                            LoadFailure::refused, "Could not connect: Connection refused", 10s);
  for (std::string part : {"<title>Zorvan Exchange</title>", "<h1>Zorvan Exchange</h1>",
                           "Cannot reach exchange.zorvan.example:8443.", "did not accept the connection",
                           "Could not connect: Connection refused", "<span id=\"countdown\">10 seconds</span>",
                           "href=\"https://exchange.zorvan.example:8443/terminal?x=1&amp;y=2\">Try again</a>"}) {
    EXPECT_NE(html.find(part), std::string::npos) << part << "\n" << html;
  }
}

TEST(LoadFailurePage, ACertificateErrorWaitsForTheUser) {
  std::string html =
      load_failure_page_html("https://exchange.zorvan.example/terminal", LoadFailure::certificate, "", std::nullopt);
  EXPECT_NE(html.find("certificate could not be verified"), std::string::npos) << html;
  EXPECT_EQ(html.find("countdown"), std::string::npos) << html;
  EXPECT_NE(html.find(">Try again</a>"), std::string::npos) << html;
}

TEST(LoadFailurePage, EscapesWhatComesFromOutside) {
  std::string html = load_failure_page_html("https://exchange.zorvan.example/\"><img src=x onerror=alert(1)>",
                                            LoadFailure::other, "<b>engine</b> & more", 5s);
  EXPECT_EQ(html.find("<img"), std::string::npos) << html;
  EXPECT_EQ(html.find("<b>engine"), std::string::npos) << html;
  EXPECT_NE(html.find("&lt;b&gt;engine&lt;/b&gt; &amp; more"), std::string::npos) << html;
}

}  // namespace
}  // namespace zorvan
