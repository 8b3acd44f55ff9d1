// The light and dark application icon of the main window, chosen by the
// site's pages and remembered in prefs.json.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/types.h"

namespace zorvan {

class App;

// The saved variant, "light" or "dark".
std::string get_app_icon(App& app);

// Accepts exactly "light" or "dark": saves it, applies it and answers it.
// Anything else fails with "variant must be light or dark" and changes nothing.
Result<std::string> set_app_icon(App& app, const std::string& variant);

// Puts the variant's compiled-in image ("dark", or light for anything else)
// on the main window only. Each image is decoded once per run. Does nothing
// when there is no main window or the image does not decode; a refused icon
// is ignored.
void apply_app_icon(App& app, std::string_view variant);

// Decodes a PNG to 8-bit RGBA, row by row.
Result<RgbaImage> decode_png(std::span<const std::uint8_t> png);

}  // namespace zorvan
