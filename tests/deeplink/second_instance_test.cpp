/*
 * Checks both ends of a second launch: what the running shell does with the arguments handed to
 * it, and what the second process does itself. The parameterised cases deliver a hand-over to a
 * started TestShell and compare the requests logged from a mark onward with lists put together by
 * routed, concat and bring_forward. The plain tests look at state beyond those lists: the final
 * address, the current links and a shell whose main window is closed. The last one builds a shell
 * while another instance is running.
 */
#include "deeplink/second_instance.h"

#include <string>
#include <vector>

#include "test_shell.h"

namespace zorvan::testing {
namespace {

const std::string PROGRAM = "C:\\Program Files\\Zorvan Exchange\\zorvan-exchange.exe";

struct HandOverCase {
  std::string name;
  std::vector<std::string> args;
  std::vector<std::string> requests;  // made of the running shell, in order
  // GoogleTest finds this by argument-dependent lookup, so a failing case prints its name instead
  // of raw bytes.
  friend void PrintTo(const HandOverCase& c, std::ostream* os) { *os << c.name; }
};

class SecondLaunch : public ::testing::TestWithParam<HandOverCase> {};

TEST_P(SecondLaunch, RoutesLinksThenBringsTheMainWindowForward) {
  const HandOverCase& c = GetParam();
  TestShell shell;
  // TestShell has already started the shell in its constructor, so the mark keeps whatever the
  // start logged out of the comparison.
  std::size_t mark = shell.backend().log_size();
  shell.backend().deliver_hand_over(HandOver{c.args, "/somewhere/else"});
  EXPECT_EQ(shell.requests(mark), c.requests);
}

// The slashes of next=/terminal/a arrive percent-encoded. SIGN_IN is defined earlier in this
// translation unit through the header, so it is initialized before it is used here.
const std::string TO_A = SIGN_IN + "next=%2Fterminal%2Fa";

// The lambda at the end makes each name a test name suffix, so names must be unique and free of
// spaces and punctuation. SoleLink expects eight requests: three for each of two routings, then
// two for bringing the window forward.
INSTANTIATE_TEST_SUITE_P(
    Arguments, SecondLaunch,
    ::testing::Values(
        HandOverCase{"NoArguments", {PROGRAM}, bring_forward()}, HandOverCase{"EmptyList", {}, bring_forward()},
        // The URL-scheme service's own check routes a sole link, then the
        // callback routes it again.
        HandOverCase{"SoleLink",
                     {PROGRAM, "zorvan://x?next=/terminal/a"},
                     concat({routed(TO_A), routed(TO_A), bring_forward()})},
        HandOverCase{
            "BareSchemePrefix", {PROGRAM, "zorvan://"}, concat({routed(SIGN_IN), routed(SIGN_IN), bring_forward()})},
        HandOverCase{"FlagThenLink",
                     {PROGRAM, "--flag", "zorvan://x?next=/terminal/a"},
                     concat({routed(TO_A), bring_forward()})},
        HandOverCase{"TwoLinks",
                     {PROGRAM, "zorvan://x?code=1", "zorvan://y?code=2"},
                     concat({routed(SIGN_IN + "code=1"), routed(SIGN_IN + "code=2"), bring_forward()})},
        // The prefix test is byte-exact; only the service's check routes these.
        HandOverCase{"UppercaseScheme",
                     {PROGRAM, "ZORVAN://x?next=/terminal"},
                     concat({routed(SIGN_IN + "next=%2Fterminal"), bring_forward()})},
        HandOverCase{"NoSlashes",
                     {PROGRAM, "zorvan:x?next=/terminal"},
                     concat({routed(SIGN_IN + "next=%2Fterminal"), bring_forward()})},
        // The program path is scanned too.
        HandOverCase{"LinkAsProgramPath", {"zorvan://x?code=p"}, concat({routed(SIGN_IN + "code=p"), bring_forward()})},
        // A prefixed argument that does not parse changes nothing.
        HandOverCase{"UnparsableLink", {PROGRAM, "zorvan://bad host?code=1"}, bring_forward()}),
    [](const auto& test) { return test.param.name; });

TEST(SecondLaunch, TheMainWindowEndsOnTheLastLinksAddressAndTheCurrentLinkIsReplaced) {
  TestShell shell;
  // Minimized beforehand, so that the later check shows the hand-over restoring the window.
  shell.backend().set_minimized("main", true);
  shell.backend().deliver_hand_over(HandOver{{PROGRAM, "zorvan://x?code=1", "zorvan://y?code=2"}, ""});
  EXPECT_EQ(shell.backend().window("main")->url, SIGN_IN + "code=2");
  EXPECT_FALSE(shell.backend().window("main")->minimized);
  // Two links are routed by the callback alone; the service takes a sole link, so nothing becomes
  // current.
  EXPECT_EQ(shell.app().deep_links().current_links(), std::nullopt);

  shell.backend().deliver_hand_over(HandOver{{PROGRAM, "zorvan://z?code=3"}, ""});
  EXPECT_EQ(shell.app().deep_links().current_links(), std::vector<std::string>{"zorvan://z?code=3"});
}

TEST(SecondLaunch, WithoutAMainWindowNothingIsRequested) {
  TestShell shell;
  // Closing the last window ends the shell, so the pop-out keeps it running after main is gone.
  shell.open_other_window("popout-chart");
  shell.backend().user_close("main");
  std::size_t mark = shell.backend().log_size();
  shell.backend().deliver_hand_over(HandOver{{PROGRAM, "zorvan://x?code=1"}, ""});
  EXPECT_TRUE(shell.requests(mark).empty());
  // The hand-over did arrive: the URL-scheme service took the link.
  EXPECT_EQ(shell.app().deep_links().current_links(), std::vector<std::string>{"zorvan://x?code=1"});
}

TEST(SecondLaunch, ASecondProcessHandsOverAndCreatesNothing) {
  TempDir temp;
  MemoryBackend backend(temp.path());
  backend.set_other_instance_running(true);
  auto config = make_config(ORIGIN, false, "");
  ASSERT_TRUE(config);
  std::vector<std::string> argv{PROGRAM, "zorvan://x?code=1"};
  auto built = shell_builder(backend).build(std::move(*config), argv, "/cwd");
  ASSERT_TRUE(built);
  // Success with a null App is how build tells the second process that it has handed over and
  // should end.
  EXPECT_EQ(*built, nullptr);
  // The whole log is compared, so a window creation or any other extra request would fail the
  // test.
  std::vector<Json> expected{Json{{"req", "claim"}, {"identifier", APP_IDENTIFIER}},
                             Json{{"req", "hand_over"}, {"args", argv}, {"cwd", "/cwd"}}};
  EXPECT_EQ(backend.log(), expected);
}

}  // namespace
}  // namespace zorvan::testing
