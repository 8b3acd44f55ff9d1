/*
 * Builds the configuration from values fixed at compile time and refuses unusable ones.
 * build_config feeds the build's origin, build kind and certificate to make_config, which checks
 * them before filling anything in, then adds the window icon. The origin is checked first because
 * the later steps cut it up and join it to paths without looking again. Failures come back as a
 * message in the result.
 */
#include "config.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "prefs/icon.h"
#include "resources.h"

namespace zorvan {

std::string_view site_origin() { return ZORVAN_SITE_ORIGIN_TEXT; }
bool is_test_build() { return ZORVAN_IS_TEST_BUILD != 0; }

namespace {

// Capitals are left out on purpose: the host must already be in lowercase, as nothing here
// converts it.
bool is_host_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

bool is_loopback_host(std::string_view host) { return host == "localhost" || host == "127.0.0.1"; }

std::string as_text(std::span<const std::uint8_t> bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

Status check_site_origin(std::string_view origin, bool allow_loopback_port) {
  constexpr std::string_view scheme = "https://";
  auto refuse = [&](std::string_view why) {
    return fail("site origin \"" + std::string(origin) + "\" is unusable: " + std::string(why) +
                " (expected \"https://\" followed by a host name, with no port, path or trailing slash)");
  };
  if (!origin.starts_with(scheme)) return refuse("it does not begin with https://");
  std::string_view rest = origin.substr(scheme.size());
  std::string_view host = rest;
  // Any colon after the scheme is taken to start a port, so this runs before the host checks and
  // leaves them the host alone.
  if (auto colon = rest.rfind(':'); colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    std::string_view port = rest.substr(colon + 1);
    if (!allow_loopback_port || !is_loopback_host(host)) return refuse("it has a port");
    unsigned number = 0;
    auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    // from_chars stops at the first character that is not a digit, so the end has to be compared
    // too: "80x" reads as 80 but is refused. A trailing slash after a port is caught here as well.
    if (port.empty() || error != std::errc() || end != port.data() + port.size() || number == 0 || number > 65535) {
      return refuse("its port is not a number from 1 to 65535");
    }
  }
  if (host.empty()) return refuse("it has no host");
  // The character check below would refuse a slash too; testing it first gives the more exact
  // reason.
  if (host.find('/') != std::string_view::npos) return refuse("it has a path or a trailing slash");
  if (!std::ranges::all_of(host, is_host_char)) {
    return refuse("its host is not a lowercase ASCII host name");
  }
  // front() and back() need a non-empty host, which the check above ensures.
  if (host.front() == '.' || host.back() == '.' || host.find("..") != std::string_view::npos) {
    return refuse("its host has an empty label");
  }
  return ok();
}

const std::vector<std::string>& command_names() {
  // Built on the first call and shared afterwards. Nothing sorts the list, so a new name has to be
  // put in its byte-order place by hand.
  static const std::vector<std::string> names = {"close_popout",    "get_app_icon", "list_popouts",     "open_popout",
                                                 "restore_popouts", "set_app_icon", "set_popout_on_top"};
  return names;
}

Result<Config> make_config(std::string_view origin, bool test_build, std::string_view trusted_cert_pem) {
  if (auto checked = check_site_origin(origin, test_build); !checked) return std::unexpected(checked.error());
  // A certificate outside a test build stops the whole configuration instead of being ignored.
  if (!trusted_cert_pem.empty() && !test_build) {
    return fail("a trusted test certificate is set, but this is not a test build");
  }
  Config config;
  config.site_origin = std::string(origin);
  std::string_view host = origin.substr(std::string_view("https://").size());
  if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
    host = host.substr(0, colon);
  }
  config.site_host = std::string(host);

  WindowOptions& main = config.main_window;
  main.label = std::string(MAIN_WINDOW_LABEL);
  main.url = config.site_origin + std::string(TERMINAL_PATH);
  main.title = std::string(PRODUCT_NAME);
  main.user_agent = std::string(SHELL_USER_AGENT);
  main.size = {MAIN_WIDTH, MAIN_HEIGHT};
  main.min_size = {MAIN_MIN_WIDTH, MAIN_MIN_HEIGHT};
  main.position = std::nullopt;  // centred, never remembered
  main.resizable = true;
  main.always_on_top = false;

  config.fallback_page = as_text(resources::fallback_page());
  config.deep_link_schemes = {std::string(DEEP_LINK_SCHEME)};

  // One capability: every command, for the main window and every pop-out,
  // in pages the shell serves itself and in pages of the exchange site.
  config.access.site_pattern = config.site_origin + "/*";
  // Each command gets four grants: two window patterns, each for local and remote pages. A name
  // added to command_names is therefore granted everywhere at once.
  for (const auto& command : command_names()) {
    for (const char* window : {"main", "popout-*"}) {
      config.access.grants.push_back({command, window, PageContext::local});
      config.access.grants.push_back({command, window, PageContext::remote});
    }
  }

  // Reached with a certificate only in test builds, because of the check at the top. Otherwise
  // both trust fields stay empty.
  if (!trusted_cert_pem.empty()) {
    config.trusted_cert_pem = std::string(trusted_cert_pem);
    // The site's host and a second loopback host, which tests use as another origin.
    config.trusted_hosts = {config.site_host, config.site_host == "127.0.0.1" ? "localhost" : "127.0.0.1"};
  }
  return config;
}

Result<Config> build_config() {
  auto config = make_config(site_origin(), is_test_build(), as_text(resources::trusted_cert_pem()));
  if (!config) return config;
  // The default window icon: the light design at the standard icon size.
  // A failure leaves the main window without an icon of its own.
  if (auto icon = decode_png(resources::icon_window_png())) config->main_window.icon = std::move(*icon);
  // Icon data that does not decode is passed over, and the configuration is still returned as a
  // success.
  return config;
}

}  // namespace zorvan
