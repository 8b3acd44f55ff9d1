// The shell's fixed configuration: identity, the exchange site, the main
// window, the user agent, the built-in fallback page and the access policy.
// All of it is decided when the program is built.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace zorvan {

inline constexpr std::string_view PRODUCT_NAME = "Zorvan Exchange";
inline constexpr std::string_view APP_VERSION = "0.5.0";
inline constexpr std::string_view APP_IDENTIFIER = "exchange.zorvan.desktop";
inline constexpr std::string_view PACKAGE_DESCRIPTION = "Zorvan Exchange desktop app";
inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";
inline constexpr std::string_view TERMINAL_PATH = "/terminal";
inline constexpr std::string_view SHELL_USER_AGENT =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/17.0 Safari/605.1.15 ZorvanDesktop/0.5";
inline constexpr std::string_view DEEP_LINK_SCHEME = "zorvan";

inline constexpr double MAIN_WIDTH = 1440;
inline constexpr double MAIN_HEIGHT = 900;
inline constexpr double MAIN_MIN_WIDTH = 1100;
inline constexpr double MAIN_MIN_HEIGHT = 700;

// The origin of the exchange web site this build talks to.
std::string_view site_origin();
// True in builds made for tests against a loopback site.
bool is_test_build();

enum class PageContext { local, remote };

// One entry of the grant table: command name, window-label pattern ("*" is any
// run of characters) and the page context it admits.
struct Grant {
  std::string command;
  std::string window_pattern;
  PageContext context;
};

struct AccessPolicy {
  std::vector<Grant> grants;
  std::string site_pattern;  // URL pattern text for remote pages
};

struct Config {
  std::string site_origin;
  std::string site_host;  // host of site_origin, without port
  WindowOptions main_window;
  std::string fallback_page;  // the built-in page, host filled in
  std::vector<std::string> deep_link_schemes;
  AccessPolicy access;
  // Test builds only: a PEM certificate trusted for the test site's hosts.
  std::string trusted_cert_pem;
  std::vector<std::string> trusted_hosts;
};

// Checks an origin text: "https", "://", a host, nothing more. Test builds
// also accept a loopback host with a port.
Status check_site_origin(std::string_view origin, bool allow_loopback_port);

// The command names of the command surface, in byte order.
const std::vector<std::string>& command_names();

// Builds the whole configuration; fails with a message when a build setting
// is unusable.
Result<Config> build_config();

// Builds a configuration for the given origin and build kind (what
// build_config uses; tests call it with other values).
Result<Config> make_config(std::string_view origin, bool test_build, std::string_view trusted_cert_pem);

}  // namespace zorvan
