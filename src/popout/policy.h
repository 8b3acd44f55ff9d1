// The pop-out URL policy and the creation of pop-out windows.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/app.h"
#include "platform/types.h"
#include "url/url.h"

namespace zorvan {

inline constexpr std::string_view POPOUT_PATH_PREFIX = "/terminal/popout";
inline constexpr std::size_t POPOUT_PATH_MAX = 600;
inline constexpr double POPOUT_DEFAULT_WIDTH = 520;
inline constexpr double POPOUT_DEFAULT_HEIGHT = 380;
inline constexpr double POPOUT_MIN_WIDTH = 320;
inline constexpr double POPOUT_MIN_HEIGHT = 220;
inline constexpr std::string_view POPOUT_REFUSED = "only Exchange pop-out pages can be opened";

// The absolute URL of a pop-out page: site_origin followed by path, when path
// begins with "/terminal/popout" byte for byte, has at most 600 bytes, parses,
// and stays on the site's origin. None when the path is refused.
std::optional<url::Url> resolve_popout_url(std::string_view site_origin, std::string_view path);
std::optional<url::Url> resolve_popout_url(App& app, std::string_view path);

// The options a pop-out window is created with from its record (any JSON
// value; a non-object counts as having no members). Fails with the refusal
// text when the record's path is refused.
Result<WindowOptions> popout_window_options(std::string_view site_origin, const std::string& key, const Json& record);

// Brings the pop-out's window forward when it is open; otherwise creates it
// from the record. Fails with the refusal text or the platform's text.
// Any thread; never reads or writes the store.
Status ensure_popout_window(App& app, const std::string& key, const Json& record);

// The same from the loop thread, which never waits: done hears the outcome
// once the window's web view is ready or has failed.
void ensure_popout_window(App& app, const std::string& key, const Json& record, std::function<void(Status)> done);

}  // namespace zorvan
