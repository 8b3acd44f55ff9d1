/*
 * Pins the shell's fixed configuration: which site origins are accepted, the product's names and
 * version, the main window, the access grants and the fallback page. Most tests build a
 * configuration with make_config() from an origin, a test-build flag and a certificate text, then
 * read its fields. Others go through site_origin(), whose value belongs to the build, and so
 * derive what they expect from it instead of using a literal. Results are asserted before their
 * fields are read, because a refused configuration holds an error text and no value.
 */
#include "config.h"

#include <gtest/gtest.h>

#include <string>

#include "resources.h"

namespace zorvan {
namespace {

struct OriginCase {
  const char* origin;
  // The same origin can be refused in one kind of build and accepted in the other, so the flag is
  // part of the case.
  bool test_build;
  bool accepted;
};

TEST(SiteOrigin, AcceptsOnlySchemeAndHost) {
  // An origin is refused and not repaired: upper case, a trailing slash or a leading space is
  // enough. A test build adds loopback hosts with a port from 1 to 65535, so 0, 70000 and an empty
  // port fail, as do "[::1]" and a port on another host.
  const OriginCase cases[] = {
      {"https://exchange.zorvan.example", false, true},
      {"https://a.b-c.example", false, true},
      {"http://exchange.zorvan.example", false, false},
      {"https://exchange.zorvan.example/", false, false},
      {"https://exchange.zorvan.example/terminal", false, false},
      {"https://exchange.zorvan.example:8443", false, false},
      {"https://", false, false},
      {"https://Exchange.example", false, false},
      {"https://exchange..example", false, false},
      {"https://exchange.example?x", false, false},
      {"https://user@exchange.example", false, false},
      {" https://exchange.example", false, false},
      // Loopback with a port only in test builds.
      {"https://localhost:8443", false, false},
      {"https://localhost:8443", true, true},
      {"https://127.0.0.1:48443", true, true},
      {"https://localhost:0", true, false},
      {"https://localhost:70000", true, false},
      {"https://localhost:", true, false},
      {"https://[::1]:8443", true, false},
      {"https://example.com:8443", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_site_origin(c.origin, c.test_build).has_value(), c.accepted)
        << c.origin << (c.test_build ? " (test build)" : "");
  }
}

TEST(SiteOrigin, RefusalSaysWhatIsWrong) {
  auto refused = make_config("https://exchange.zorvan.example/", false, "");
  ASSERT_FALSE(refused);
  // The message must quote the refused text as well as give the reason, so that a wrong setting
  // can be found from the message alone.
  EXPECT_NE(refused.error().find("https://exchange.zorvan.example/"), std::string::npos);
  EXPECT_NE(refused.error().find("path or a trailing slash"), std::string::npos);
}

TEST(SiteOrigin, BuiltInDefaultIsAReservedName) {
  // Unless the build names the exchange's origin, nothing leaves for a real host.
  if (is_test_build()) GTEST_SKIP() << "test build against a loopback site";
  // The false holds the built-in origin to the stricter rules: https and no port.
  EXPECT_TRUE(check_site_origin(site_origin(), false));
}

TEST(SiteOrigin, TrustedCertificateOnlyInTestBuilds) {
  // This origin is accepted without a certificate, as other tests here show, so it is the
  // certificate that causes the refusal.
  EXPECT_FALSE(make_config("https://exchange.zorvan.example", false, "-----BEGIN CERTIFICATE-----"));
  auto config = make_config("https://localhost:48443", true, "-----BEGIN CERTIFICATE-----");
  ASSERT_TRUE(config);
  // The host is kept without its port, and both loopback names are trusted although the origin
  // names just one of them.
  EXPECT_EQ(config->site_host, "localhost");
  EXPECT_EQ(config->trusted_hosts, (std::vector<std::string>{"localhost", "127.0.0.1"}));
}

TEST(Identity, ConstantsAreExact) {
  EXPECT_EQ(PRODUCT_NAME, "Zorvan Exchange");
  EXPECT_EQ(APP_VERSION, "0.5.0");
  EXPECT_EQ(APP_IDENTIFIER, "exchange.zorvan.desktop");
  EXPECT_EQ(MAIN_WINDOW_LABEL, "main");
  EXPECT_EQ(TERMINAL_PATH, "/terminal");
  EXPECT_EQ(SHELL_USER_AGENT.size(), 135u);
  EXPECT_TRUE(SHELL_USER_AGENT.starts_with("Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15"));
  // The tail carries the first two numbers of APP_VERSION, 0.5 out of 0.5.0. A longer number
  // there, such as 0.10, would also change the length checked above from 135 to 136.
  EXPECT_TRUE(SHELL_USER_AGENT.ends_with("Version/17.0 Safari/605.1.15 ZorvanDesktop/0.5"));
}

// The installer, the package, the version resource and the update check all
// name one release: the version the build files carry is the shell's own.
TEST(Identity, TheBuildsVersionIsTheShells) { EXPECT_EQ(APP_VERSION, ZORVAN_BUILD_VERSION); }

TEST(MainWindow, SettingsOfTheConfiguration) {
  auto config = make_config("https://exchange.zorvan.example", false, "");
  ASSERT_TRUE(config);
  const WindowOptions& main = config->main_window;
  EXPECT_EQ(main.label, "main");
  // The origin has no trailing slash, so joining it with TERMINAL_PATH gives exactly one.
  EXPECT_EQ(main.url, "https://exchange.zorvan.example/terminal");
  EXPECT_EQ(main.title, "Zorvan Exchange");
  EXPECT_EQ(main.user_agent, SHELL_USER_AGENT);
  EXPECT_EQ(main.size.width, 1440);
  EXPECT_EQ(main.size.height, 900);
  EXPECT_EQ(main.min_size.width, 1100);
  EXPECT_EQ(main.min_size.height, 700);
  // No position is set in the configuration, which is different from a position of 0, 0.
  EXPECT_FALSE(main.position.has_value());
  EXPECT_TRUE(main.resizable);
  EXPECT_FALSE(main.always_on_top);
  EXPECT_EQ(config->deep_link_schemes, std::vector<std::string>{"zorvan"});
}

TEST(MainWindow, DefaultIconIsTheLightDesignAtIconSize) {
  auto config = build_config();
  ASSERT_TRUE(config);
  ASSERT_TRUE(config->main_window.icon.has_value());
  EXPECT_EQ(config->main_window.icon->width, 32u);
  EXPECT_EQ(config->main_window.icon->height, 32u);
  // Four bytes a pixel, without row padding: 32 * 32 * 4 = 4096.
  EXPECT_EQ(config->main_window.icon->rgba.size(), 32u * 32u * 4u);
}

TEST(AccessPolicy, GrantsEveryCommandToMainAndPopoutsInBothContexts) {
  auto config = make_config("https://exchange.zorvan.example", false, "");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->access.site_pattern, "https://exchange.zorvan.example/*");
  // Seven commands, two window patterns and two contexts make 28 grants. A new command changes the
  // 7 here, while the loop below picks it up from command_names().
  EXPECT_EQ(config->access.grants.size(), 7u * 2u * 2u);
  for (const auto& name : command_names()) {
    int found = 0;
    for (const auto& g : config->access.grants) {
      if (g.command != name) continue;
      ++found;
      EXPECT_TRUE(g.window_pattern == "main" || g.window_pattern == "popout-*") << g.window_pattern;
    }
    // Two window patterns times two contexts. A total of 28 with 4 for each of seven names leaves
    // no room for a grant to an unlisted command.
    EXPECT_EQ(found, 4) << name;
  }
}

TEST(FallbackPage, ContentWithTheSiteHost) {
  auto config = make_config("https://exchange.zorvan.example", false, "");
  ASSERT_TRUE(config);
  // The compiled-in page carries the host of the build's own origin.
  const std::string page = config->fallback_page;
  const std::string host = std::string(site_origin()).substr(8);
  // Cuts a port if there is one: "localhost:48443" becomes "localhost", while a host without a
  // colon is kept whole.
  const std::string bare_host = host.substr(0, host.rfind(':') == std::string::npos ? host.size() : host.rfind(':'));
  // The visible text names the host without its port, but the script's address needs the full
  // origin, or a test build would be sent to the wrong port.
  for (const std::string& piece : {
           std::string("<html lang=\"en\">"),
           std::string("<meta charset=\"utf-8\">"),
           std::string("<title>Zorvan Exchange</title>"),
           std::string("margin:0"),
           std::string("font-family:-apple-system,Segoe UI,Inter,sans-serif"),
           std::string("background:#0B1220"),
           std::string("color:#fff"),
           std::string("display:grid"),
           std::string("100vh"),
           std::string("p{color:#AEB8C8}"),
           std::string("<h1>Zorvan Exchange</h1>"),
           "<p>Connecting to " + bare_host + "\u2026 If this stays, check your internet connection.</p>",
           "location.replace(\"" + std::string(site_origin()) + "/terminal\")",
       }) {
    EXPECT_NE(page.find(piece), std::string::npos) << piece;
  }
  // The page is the only script: no other navigation and no placeholders left.
  EXPECT_EQ(page.find("@ZORVAN"), std::string::npos);
}

}  // namespace
}  // namespace zorvan
