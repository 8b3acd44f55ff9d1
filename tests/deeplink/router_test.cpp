/*
 * Checks how a zorvan: link becomes a sign-in address and how that address reaches the main
 * window. build_sign_in_url parses the link and carries over the code and next pairs that keep
 * within their limits; a link it cannot use gives nullopt. route_link sends the result to the main
 * window as three requests: navigate, unminimize and focus. At launch the same happens for a link
 * that is the sole argument, and DeepLinkService announces links to its subscribers. Window
 * effects are judged by the backend's request log from a mark onwards.
 */
#include "deeplink/router.h"

#include <algorithm>
#include <string>
#include <vector>

#include "test_shell.h"

namespace zorvan::testing {
namespace {

struct SignInCase {
  std::string link;
  std::string query;  // what follows "/auth/desktop?"
  friend void PrintTo(const SignInCase& c, std::ostream* os) { *os << '"' << c.link << '"'; }
};

// Builds codes out of escapes, to show that the limit counts decoded bytes: "%41" 80 times is 240
// characters in the link but 80 bytes of code, which is still carried.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

class SignInAddress : public ::testing::TestWithParam<SignInCase> {};

TEST_P(SignInAddress, CarriesOnlyCodeAndNextWithinLimits) {
  const SignInCase& c = GetParam();
  auto address = build_sign_in_url(ORIGIN, c.link);
  // The address has to exist before it is dereferenced. A link with nothing to carry still gives
  // one, ending in "?"; nullopt is kept for links that are not usable at all.
  ASSERT_TRUE(address.has_value()) << c.link;
  EXPECT_EQ(*address, SIGN_IN + c.query) << c.link;
}

// "/terminal/" is 10 bytes, so 290 more make exactly 300, the longest next that is carried; one
// further "x" drops it.
const std::string NEXT_300 = "/terminal/" + std::string(290, 'x');

// A pair that breaks its limit is left out whole, never shortened, and the rest of the link still
// counts. Lengths are measured after decoding and after invalid bytes are replaced: 26 times "%FF"
// becomes 78 bytes and passes, 27 times becomes 81 and is dropped. What is carried is then encoded
// afresh, so "~" leaves as "%7E" and a "+", read as a space, leaves as "+" again.
INSTANTIATE_TEST_SUITE_P(
    Links, SignInAddress,
    ::testing::Values(
        // Nothing carried: the address still ends in "?".
        SignInCase{"zorvan://open", ""}, SignInCase{"zorvan://", ""},
        SignInCase{"zorvan://signin/done?a=1&b=x%20y", ""},
        // Fragment, host, path and other pairs never reach the address.
        SignInCase{"zorvan://signin/done?a=1&next=/terminal/popout?view=x+y&b=x%20y#top",
                   "next=%2Fterminal%2Fpopout%3Fview%3Dx+y"},
        SignInCase{"zorvan://h/p?code=a#code=b", "code=a"},
        // The scheme is compared after parsing; no "//" needed.
        SignInCase{"ZORVAN://x?next=/terminal", "next=%2Fterminal"},
        SignInCase{"zorvan:x?next=/terminal", "next=%2Fterminal"},
        // code: 80 bytes carried, 81 dropped; an escape or a "+" counts as one byte.
        SignInCase{"zorvan://x?code=" + std::string(80, 'a'), "code=" + std::string(80, 'a')},
        SignInCase{"zorvan://x?code=" + std::string(81, 'a'), ""},
        SignInCase{"zorvan://x?code=" + repeat("%41", 80), "code=" + std::string(80, 'A')},
        SignInCase{"zorvan://x?code=" + repeat("%41", 81), ""},
        SignInCase{"zorvan://x?code=" + std::string(80, '+'), "code=" + std::string(80, '+')},
        // Empty code, and a piece that is only the name.
        SignInCase{"zorvan://x?code=", "code="}, SignInCase{"zorvan://x?code&a=1", "code="},
        // Invalid UTF-8 becomes U+FFFD (3 bytes) before the length test.
        SignInCase{"zorvan://x?code=" + repeat("%FF", 26), "code=" + repeat("%EF%BF%BD", 26)},
        SignInCase{"zorvan://x?code=" + repeat("%FF", 27), ""},
        // A raw non-ASCII character in the link arrives as its UTF-8 bytes.
        SignInCase{"zorvan://x?code=\xC3\xA9", "code=%C3%A9"},
        // next: 9 to 300 bytes starting with "/terminal", byte-exact.
        SignInCase{"zorvan://x?next=/terminal", "next=%2Fterminal"},
        SignInCase{"zorvan://x?next=/terminalogy", "next=%2Fterminalogy"},
        SignInCase{"zorvan://x?next=" + NEXT_300, "next=%2Fterminal%2F" + std::string(290, 'x')},
        SignInCase{"zorvan://x?next=" + NEXT_300 + "x", ""}, SignInCase{"zorvan://x?next=/termina", ""},
        SignInCase{"zorvan://x?next=/Terminal/a", ""}, SignInCase{"zorvan://x?next=terminal/x", ""},
        SignInCase{"zorvan://x?next=https://exchange.zorvan.example/terminal", ""},
        // Names are compared after decoding, case-sensitively.
        SignInCase{"zorvan://x?co%64e=1&Code=2&CODE=3", "code=1"},
        SignInCase{"zorvan://x?%6Eext=/terminal", "next=%2Fterminal"},
        // Link order is kept and a repeated pair is carried each time.
        SignInCase{"zorvan://x?next=/terminal/b&a=1&code=c1&code=c2", "next=%2Fterminal%2Fb&code=c1&code=c2"},
        // The serializer's escapes: uppercase hex, "+" for a space, "*-._" unchanged.
        SignInCase{"zorvan://x?code=%2F%3F%3D%26~+*-._%2B", "code=%2F%3F%3D%26%7E+*-._%2B"},
        SignInCase{"zorvan://x?next=/terminal?a=b%26c#frag", "next=%2Fterminal%3Fa%3Db%26c"}));

// These fail for different reasons: no scheme at all, a scheme that merely starts with the right
// name, a web address, a space in the host that stops parsing, and a bare path. The code in some
// of them must not be picked up.
TEST(SignInAddress, IgnoresWhatIsNotALinkOfTheScheme) {
  for (std::string_view link : {"", "zorvan", "zorvan-x://a?code=1", "https://exchange.zorvan.example/?code=1",
                                "zorvan://bad host?code=1", "/auth/desktop?code=1"}) {
    EXPECT_EQ(build_sign_in_url(ORIGIN, link), std::nullopt) << link;
  }
}

// The origin is parsed as well, so an unusable one gives nullopt even when the link is good. A
// port that is not the default must survive into the address.
TEST(SignInAddress, KeepsTheOriginsHostAndPortAndNeedsItToParse) {
  EXPECT_EQ(build_sign_in_url("https://127.0.0.1:8443", "zorvan://x?code=1"),
            "https://127.0.0.1:8443/auth/desktop?code=1");
  EXPECT_EQ(build_sign_in_url("not an origin", "zorvan://x?code=1"), std::nullopt);
}

TEST(RouteLink, NavigatesThenUnminimizesThenFocusesTheMainWindow) {
  TestShell shell;
  shell.open_other_window("popout-chart");
  // Minimized before the mark is taken, so the log below holds just the requests of the routing,
  // and the unminimize has something to undo.
  shell.backend().set_minimized("main", true);
  std::size_t mark = shell.backend().log_size();

  route_link(shell.app(), "zorvan://x?next=/terminal/a");

  EXPECT_EQ(shell.requests(mark), routed(SIGN_IN + "next=%2Fterminal%2Fa"));
  auto main = shell.backend().window("main");
  // The window is asserted first because the next lines dereference it.
  ASSERT_TRUE(main);
  EXPECT_EQ(main->url, SIGN_IN + "next=%2Fterminal%2Fa");
  EXPECT_FALSE(main->minimized);
}

// A failed request must not end the sequence: if navigation is refused, the window is still
// brought up and focused. The log records a request even when the backend fails it, so the
// expected list is the same in each round.
TEST(RouteLink, EachRequestIsMadeEvenWhenAnEarlierOneFails) {
  for (std::string failing : {"navigate", "unminimize", "focus"}) {
    TestShell shell;
    shell.backend().fail(failing, "main");
    std::size_t mark = shell.backend().log_size();
    route_link(shell.app(), "zorvan://x?code=1");
    EXPECT_EQ(shell.requests(mark), routed(SIGN_IN + "code=1")) << failing;
  }
}

TEST(RouteLink, TouchesNothingForARejectedLinkOrWithoutAMainWindow) {
  TestShell shell;
  std::size_t mark = shell.backend().log_size();
  route_link(shell.app(), "https://exchange.zorvan.example/auth/desktop?code=1");
  route_link(shell.app(), "zorvan");
  EXPECT_TRUE(shell.requests(mark).empty());

  shell.open_other_window("popout-chart");
  shell.backend().user_close("main");
  // The mark is taken again so that opening and closing windows above does not count as a reaction
  // to the link.
  mark = shell.backend().log_size();
  route_link(shell.app(), "zorvan://x?code=1");
  EXPECT_TRUE(shell.requests(mark).empty());
  // With the main window gone the link is dropped; the pop-out must not be navigated in its place.
  EXPECT_EQ(shell.backend().window("popout-chart")->url, std::string(ORIGIN) + "/terminal/popout/popout-chart");
}

TEST(LaunchLink, TheSoleArgumentIsRoutedOnceAfterTheRestOfTheSetUp) {
  TestShell shell(launched_with({"/opt/zorvan/zorvan-exchange", "zorvan://x?next=/terminal/a"}));
  auto requests = shell.requests();
  // The tail below steps back three entries from the end, which would be invalid on a shorter
  // list.
  ASSERT_GE(requests.size(), 3u);
  // The routing is the last thing the set-up step does, and happens once.
  std::vector<std::string> tail(requests.end() - 3, requests.end());
  EXPECT_EQ(tail, routed(SIGN_IN + "next=%2Fterminal%2Fa"));
  // The tail shows that the routing came last; the count over the whole log shows that it was not
  // also done earlier.
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "navigate main " + SIGN_IN + "next=%2Fterminal%2Fa"), 1);
  // The link stays available after being routed, in the form in which it was given.
  EXPECT_EQ(shell.app().deep_links().current_links(), std::vector<std::string>{"zorvan://x?next=/terminal/a"});
}

// The first entry is the program itself, so a link is accepted only as the single argument after
// it. An extra flag, a second link or another scheme rules routing out.
TEST(LaunchLink, ALinkThatIsNotTheOnlyArgumentIsNotRouted) {
  for (const auto& argv : std::vector<std::vector<std::string>>{
           {"/opt/zorvan/zorvan-exchange", "--flag", "zorvan://x?code=1"},
           {"/opt/zorvan/zorvan-exchange", "zorvan://x?code=1", "zorvan://x?code=2"},
           {"/opt/zorvan/zorvan-exchange", "https://exchange.zorvan.example/?code=1"}}) {
    TestShell shell(launched_with(argv));
    for (const auto& request : shell.requests()) EXPECT_FALSE(request.starts_with("navigate")) << request;
    // No accepted link is reported as nullopt, not as an empty list.
    EXPECT_EQ(shell.app().deep_links().current_links(), std::nullopt);
  }
}

// The set of handlers called is the one that stood when the announcement began. Without this rule
// a new handler would hear the link during which it was added, and adding to a list while walking
// it could upset the walk.
TEST(DeepLinkService, AHandlerSubscribedDuringAnAnnouncementHearsOnlyLaterLinks) {
  TestShell shell;
  std::vector<std::string> heard;
  bool subscribed = false;
  shell.app().deep_links().subscribe([&](App& app, const std::vector<std::string>&) {
    if (std::exchange(subscribed, true)) return;
    app.deep_links().subscribe([&](App&, const std::vector<std::string>& links) { heard.push_back(links.at(0)); });
  });
  EXPECT_TRUE(shell.app().deep_links().check({"prog", "zorvan://first"}));
  EXPECT_TRUE(shell.app().deep_links().check({"prog", "zorvan://second"}));
  EXPECT_EQ(heard, std::vector<std::string>{"zorvan://second"});
}

}  // namespace
}  // namespace zorvan::testing
