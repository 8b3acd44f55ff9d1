// Links of the shell's own URL scheme: each accepted link becomes a navigation
// of the main window to the site's desktop sign-in page, carrying only the
// sign-in code and the return path, each within fixed limits.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zorvan {

class App;

// The byte prefix by which a second launch's arguments are recognised as links.
inline constexpr std::string_view DEEP_LINK_PREFIX = "zorvan://";
inline constexpr std::string_view SIGN_IN_PATH = "/auth/desktop";
inline constexpr std::string_view NEXT_PATH_PREFIX = "/terminal";
inline constexpr std::size_t MAX_CODE_BYTES = 80;
inline constexpr std::size_t MAX_NEXT_BYTES = 300;

// The sign-in address for link: site_origin with the path "/auth/desktop" and
// a query ("?" always present) of the link's qualifying `code` and `next`
// pairs in link order. None when link is not a "zorvan" URL or site_origin
// does not parse.
std::optional<std::string> build_sign_in_url(std::string_view site_origin, std::string_view link);

// Sends the main window to the sign-in address for link, then unminimizes and
// focuses it; each request's failure is ignored. Does nothing for a link that
// is not accepted or when there is no main window.
void route_link(App& app, std::string_view link);

}  // namespace zorvan
