// The pop-out URL policy and the options of new pop-out windows.
#include "popout/policy.h"

#include <cmath>
#include <limits>
#include <string>

#include "fixture.h"

namespace zorvan::testing {
namespace {

// An empty optional stands for a refusal, so one comparison catches both a path wrongly refused
// and a path wrongly accepted. The resolver is called directly; no shell or window takes part.
TEST(ResolvePopoutUrl, PathsAndTheirUrls) {
  struct Case {
    std::string path;
    std::optional<std::string> href;  // none: refused
  };
  // The prefix "/terminal/popout/" has 17 characters, so 583 letters bring the path to exactly
  // 600, the greatest length these cases accept. The case with one more letter has 601 and is
  // refused.
  const std::string long_ok = "/terminal/popout/" + std::string(600 - 17, 'a');
  const Case cases[] = {
      {"/terminal/popout", "https://exchange.zorvan.example/terminal/popout"},
      {"/terminal/popout?id=1#top", "https://exchange.zorvan.example/terminal/popout?id=1#top"},
      {"/terminal/popoutx", "https://exchange.zorvan.example/terminal/popoutx"},
      {"/terminal/popout/chart 1", "https://exchange.zorvan.example/terminal/popout/chart%201"},
      // The prefix is tested on the text as received and again on the path
      // the parser makes of it (dot segments resolved, "\\" read as "/").
      {"/terminal/popout/../../x", std::nullopt},
      {"/terminal/popout/..", std::nullopt},
      {"/terminal/popout/%2e%2E/%2E./x", std::nullopt},
      {"/terminal/popout\\..\\..\\y", std::nullopt},
      {"/terminal/popoutx/../y", std::nullopt},
      {"/terminal/popout/./a/../b?c=/../..", "https://exchange.zorvan.example/terminal/popout/b?c=/../.."},
      {"/terminal/popout/a/../../popout2", "https://exchange.zorvan.example/terminal/popout2"},
      {"/terminal/popout/.", "https://exchange.zorvan.example/terminal/popout/"},
      {"/terminal/popout@evil.example", "https://exchange.zorvan.example/terminal/popout@evil.example"},
      {long_ok, "https://exchange.zorvan.example" + long_ok},
      {long_ok + "a", std::nullopt},
      {"/terminal/popou", std::nullopt},
      {"/Terminal/popout", std::nullopt},
      {" /terminal/popout", std::nullopt},
      {"%2Fterminal/popout", std::nullopt},
      {"https://exchange.zorvan.example/terminal/popout", std::nullopt},
      {"//evil.example/terminal/popout", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto url = resolve_popout_url(SITE, c.path);
    EXPECT_EQ(url ? std::optional(url->href()) : std::nullopt, c.href) << "path: " << c.path;
  }
}

TEST(ResolvePopoutUrl, KeepsToTheConfiguredOrigin) {
  auto with_port = resolve_popout_url("https://127.0.0.1:8443", "/terminal/popout?a=1");
  ASSERT_TRUE(with_port);
  EXPECT_EQ(with_port->href(), "https://127.0.0.1:8443/terminal/popout?a=1");
  // An origin that does not parse refuses everything.
  EXPECT_FALSE(resolve_popout_url("not an origin", "/terminal/popout"));
}

// The window options a record gives, as the backend recorded them.
struct OptionsCase {
  const char* name;
  Json record;
  // [width, height] as handed to the backend, after defaults and the lower limit, so it can differ
  // from the record's w and h.
  Json size;
  Json position;  // "centred" or [x, y]
  std::string title;
  // True only for a record whose onTop is the boolean true; the text "true" and the number 1 give
  // false.
  bool on_top;
};

class PopoutWindowOptions : public ShellFixture {};

TEST_F(PopoutWindowOptions, FromRecords) {
  // Infinity has a numeric type but is no usable size. The "unusable" case shows it falling back
  // to the default 520 by 380 rather than being clamped, which would turn minus infinity into the
  // smallest height, 220.
  const double inf = std::numeric_limits<double>::infinity();
  const Json p = "/terminal/popout";
  const OptionsCase cases[] = {
      {"defaults", {{"path", p}}, {520.0, 380.0}, "centred", "Zorvan Exchange", false},
      {"small", {{"path", p}, {"w", 100}, {"h", 0}}, {320.0, 220.0}, "centred", "Zorvan Exchange", false},
      {"large", {{"path", p}, {"w", 1000.5}, {"h", 700}}, {1000.5, 700.0}, "centred", "Zorvan Exchange", false},
      {"strings", {{"path", p}, {"w", "600"}, {"h", "500"}}, {520.0, 380.0}, "centred", "Zorvan Exchange", false},
      {"unusable", {{"path", p}, {"w", inf}, {"h", -inf}}, {520.0, 380.0}, "centred", "Zorvan Exchange", false},
      {"empty title", {{"path", p}, {"title", ""}}, {520.0, 380.0}, "centred", "", false},
      {"odd title", {{"path", p}, {"title", 7}}, {520.0, 380.0}, "centred", "Zorvan Exchange", false},
      {"only x", {{"path", p}, {"x", 10}}, {520.0, 380.0}, "centred", "Zorvan Exchange", false},
      {"y string", {{"path", p}, {"x", 10}, {"y", "5"}}, {520.0, 380.0}, "centred", "Zorvan Exchange", false},
      {"placed", {{"path", p}, {"x", -1200.5}, {"y", 40}}, {520.0, 380.0}, {-1200.5, 40.0}, "Zorvan Exchange", false},
      {"on top", {{"path", p}, {"onTop", true}}, {520.0, 380.0}, "centred", "Zorvan Exchange", true},
      {"on top text", {{"path", p}, {"onTop", "true"}}, {520.0, 380.0}, "centred", "Zorvan Exchange", false},
      {"on top 1", {{"path", p}, {"onTop", 1}}, {520.0, 380.0}, "centred", "Zorvan Exchange", false},
  };
  int i = 0;
  for (const auto& c : cases) {
    // A fresh key per case (k0, k1 and so on) makes a new window each time. With a repeated key
    // the second case would find the window open and send no create request.
    const std::string key = "k" + std::to_string(i++);
    // Leaves out the creations of the main window and of earlier cases, so exactly one request is
    // expected below.
    auto mark = backend_.log_size();
    ASSERT_TRUE(ensure_popout_window(*app_, key, c.record)) << c.name;
    auto created = requests("create", mark);
    ASSERT_EQ(created.size(), 1u) << c.name;
    const Json& o = created[0]["options"];
    EXPECT_EQ(created[0]["window"], "popout-" + key) << c.name;
    EXPECT_EQ(o["url"], "https://exchange.zorvan.example/terminal/popout") << c.name;
    // Each side is raised to the minimum on its own: 100 by 0 becomes 320 by 220, while 1000.5 by
    // 700 passes unchanged.
    EXPECT_EQ(o["size"], c.size) << c.name;
    EXPECT_EQ(o["min_size"], Json({320.0, 220.0})) << c.name;
    // A position counts only when x and y are both numbers; x alone, or y given as text, leaves
    // the window centred. Negative coordinates such as -1200.5 are kept.
    EXPECT_EQ(o["position"], c.position) << c.name;
    EXPECT_EQ(o["title"], c.title) << c.name;
    EXPECT_EQ(o["always_on_top"], c.on_top) << c.name;
    EXPECT_EQ(o["resizable"], true) << c.name;
    EXPECT_EQ(o["user_agent"], std::string(SHELL_USER_AGENT)) << c.name;
    EXPECT_EQ(o["icon"], nullptr) << c.name;
  }
}

// A wrong record type, a missing or non-text path, a wrong prefix and a miscased member name share
// one error text, so a caller cannot tell them apart.
TEST_F(PopoutWindowOptions, RecordsWithoutAUsablePathAreRefused) {
  const Json records[] = {
      nullptr,
      "text",
      Json::array({"/terminal/popout"}),
      Json::object(),
      {{"path", 5}},
      {{"path", "/terminal"}},
      {{"Path", "/terminal/popout"}},
  };
  auto mark = backend_.log_size();
  for (const auto& record : records) {
    auto shown = ensure_popout_window(*app_, "k", record);
    ASSERT_FALSE(shown) << record.dump();
    EXPECT_EQ(shown.error(), "only Exchange pop-out pages can be opened") << record.dump();
  }
  EXPECT_TRUE(requests("create", mark).empty());
}

TEST_F(PopoutWindowOptions, AnOpenWindowIsOnlyBroughtForward) {
  ASSERT_TRUE(ensure_popout_window(*app_, "k", {{"path", "/terminal/popout?v=1"}}));
  backend_.set_minimized("popout-k", true);
  auto mark = backend_.log_size();
  // A different record, even one the policy refuses, changes nothing.
  ASSERT_TRUE(ensure_popout_window(*app_, "k", {{"path", "/elsewhere"}, {"w", 900}, {"onTop", true}}));
  auto log = backend_.log();
  // Exactly two requests, unminimize and then focus: no navigation, resize or pin is sent, so the
  // window keeps what it was created with.
  ASSERT_EQ(log.size() - mark, 2u);
  EXPECT_EQ(log[mark], Json({{"req", "unminimize"}, {"window", "popout-k"}}));
  EXPECT_EQ(log[mark + 1], Json({{"req", "focus"}, {"window", "popout-k"}}));
  auto window = backend_.window("popout-k");
  EXPECT_FALSE(window->minimized);
  EXPECT_EQ(window->url, "https://exchange.zorvan.example/terminal/popout?v=1");
  EXPECT_FALSE(window->always_on_top);

  // Failing to unminimize or focus is not a failure of the operation.
  backend_.fail("unminimize");
  backend_.fail("focus");
  // A null record is refused for a new window, yet this succeeds because the window for "k" is
  // already open and its record is not needed.
  EXPECT_TRUE(ensure_popout_window(*app_, "k", nullptr));
}

// The backend's message reaches the caller unchanged, unlike a policy refusal, which has a fixed
// text. No window is left under the label.
TEST_F(PopoutWindowOptions, CreationFailureGivesThePlatformsText) {
  backend_.fail("create", "popout-k");
  auto shown = ensure_popout_window(*app_, "k", {{"path", "/terminal/popout"}});
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error(), "create failed (on request)");
  EXPECT_FALSE(backend_.window("popout-k"));
}

}  // namespace
}  // namespace zorvan::testing
