// The page a window shows when its site cannot be reached, and when it tries again.
#include "browser/load_failure.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorvan {
namespace {

using namespace std::chrono_literals;

// The wait doubles from 5 seconds, so 0 to 3 earlier attempts give 5, 10, 20 and 40. A count of 4
// would give 80 and is held at 60.
TEST(LoadRetryDelay, GrowsSlowlyToAMinute) {
  const std::chrono::seconds expected[] = {5s, 10s, 20s, 40s, 60s, 60s};
  for (unsigned attempts = 0; attempts < std::size(expected); ++attempts) {
    EXPECT_EQ(load_retry_delay(attempts), expected[attempts]) << attempts;
  }
  // Counts this large cannot be multiplied out: 5 doubled 1000 times fits no integer type, and ~0u
  // is the largest unsigned value, where adding one wraps to 0. The cap has to hold for them all
  // the same.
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
  // Being shown and being retried are separate answers. They part at certificate, which gets a
  // page but no attempt of its own.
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
  // The address has a port and a query with "&" on purpose: the visible host must keep ":8443",
  // and the link must carry the "&" as an entity. The 10s argument is what fills the countdown.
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
  // With nullopt for the delay there is no next attempt to announce, in line with
  // retries_by_itself() for this failure.
  std::string html =
      load_failure_page_html("https://exchange.zorvan.example/terminal", LoadFailure::certificate, "", std::nullopt);
  EXPECT_NE(html.find("certificate could not be verified"), std::string::npos) << html;
  // The bare word is searched, so neither the countdown element nor a script naming it may be left
  // in the page.
  EXPECT_EQ(html.find("countdown"), std::string::npos) << html;
  EXPECT_NE(html.find(">Try again</a>"), std::string::npos) << html;
}

TEST(LoadFailurePage, EscapesWhatComesFromOutside) {
  // The quote and ">" in this address would end the href attribute and start a new element if they
  // were copied as they are.
  std::string html = load_failure_page_html("https://exchange.zorvan.example/\"><img src=x onerror=alert(1)>",
                                            LoadFailure::other, "<b>engine</b> & more", 5s);
  EXPECT_EQ(html.find("<img"), std::string::npos) << html;
  EXPECT_EQ(html.find("<b>engine"), std::string::npos) << html;
  // "&" has to be escaped before or together with "<" and ">". Escaped last, it would turn "&lt;"
  // into "&amp;lt;".
  EXPECT_NE(html.find("&lt;b&gt;engine&lt;/b&gt; &amp; more"), std::string::npos) << html;
}

TEST(LoadRetry, AHostThatComesBackIsLoadedAtOnceAndOneThatNeverLeftWaitsForTheSchedule) {
  struct Case {
    const char* name;
    std::vector<bool> checks;  // results of the checks since the last attempt, in order
    bool load_now;             // what the last check asks
  };
  // Only a change from down to answering asks for a load. A host that accepts all along has a
  // failing page, and loading on each check would get round the growing delays.
  const Case cases[] = {
      {"refused all along, then answers", {false, false, false, true}, true},
      {"answers at once after being down once", {false, true}, true},
      {"accepts all along (its page fails)", {true, true, true}, false},
      {"down again after answering", {true, false}, false},
  };
  for (const auto& c : cases) {
    LoadRetry retry;
    retry.on_attempt();
    bool last = false;
    // Each check feeds the state, but just the last answer is kept and compared.
    for (bool answered : c.checks) last = retry.on_site_check(answered);
    EXPECT_EQ(last, c.load_now) << c.name;
  }
}

TEST(LoadRetry, AnAttemptForgetsTheHostWasDownAndTheScheduleGrowsUntilAnAnswer) {
  LoadRetry retry;
  EXPECT_EQ(retry.next_delay(), 5s);
  EXPECT_FALSE(retry.on_site_check(false));
  // The attempt clears the memory of the failed check, so the next good check is no longer a
  // return and asks for nothing.
  retry.on_attempt();  // made by the schedule while the host was down
  EXPECT_FALSE(retry.on_site_check(true)) << "the attempt itself found the host";
  // The good check above did not reset the schedule: one attempt counts, hence 10s. Two give 20s,
  // and on_answer() alone brings back 5s.
  EXPECT_EQ(retry.next_delay(), 10s);
  retry.on_attempt();
  EXPECT_EQ(retry.next_delay(), 20s);
  retry.on_answer();
  EXPECT_EQ(retry.next_delay(), 5s);
}

TEST(IsSitePage, OnlyTheExchangesOwnOrigin) {
  const std::string site = "https://exchange.zorvan.example";
  struct Case {
    const char* url;
    bool want;
  };
  // Scheme, host and port must all match after parsing: ":443" equals the https default and the
  // host's case is folded, while a plain prefix comparison would wrongly accept the longer host
  // name that begins with the site's.
  const Case cases[] = {
      {"https://exchange.zorvan.example/terminal", true},
      {"https://exchange.zorvan.example:443/terminal?x=1", true},
      {"https://EXCHANGE.zorvan.example/", true},
      {"http://exchange.zorvan.example/terminal", false},
      {"https://exchange.zorvan.example:8443/terminal", false},
      {"https://exchange.zorvan.example.attacker.example/terminal", false},
      {"https://attacker.example/exchange.zorvan.example", false},
      {"about:blank", false},
      {"not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_site_page(site, c.url), c.want) << c.url;
}

TEST(LoadFailurePage, OffersTheWayBackToTheTerminal) {
  // The last argument adds a second link. "Try again" must stay beside it.
  std::string html = load_failure_page_html("https://exchange.zorvan.example/terminal/dead", LoadFailure::refused, "",
                                            5s, "https://exchange.zorvan.example/terminal");
  EXPECT_NE(html.find("href=\"https://exchange.zorvan.example/terminal\">Back to the terminal</a>"), std::string::npos)
      << html;
  EXPECT_NE(html.find(">Try again</a>"), std::string::npos) << html;
}

TEST(ForeignLoadFailurePage, NamesTheHostButNotTheProductAndNeverTriesByItself) {
  std::string html = foreign_load_failure_page_html("https://attacker.example:8443/x", LoadFailure::refused,
                                                    "https://exchange.zorvan.example/terminal");
  for (std::string part :
       {"<title>attacker.example:8443</title>", "Cannot reach attacker.example:8443", "did not accept the connection",
        "href=\"https://exchange.zorvan.example/terminal\">Back to the terminal</a>"}) {
    EXPECT_NE(html.find(part), std::string::npos) << part << "\n" << html;
  }
  // The search is case-sensitive, so the lower-case "zorvan" in the link back does not count as
  // the product name. The failed address may not appear in full, which also rules out a link to
  // it.
  for (std::string part : {"Zorvan", "countdown", "Try again", "Trying again", "https://attacker.example:8443/x"}) {
    EXPECT_EQ(html.find(part), std::string::npos) << part << "\n" << html;
  }
}

}  // namespace
}  // namespace zorvan
