// Window icons: RGBA images to and from icon handles, and the executable's
// own icon group.
#pragma once

#include <windows.h>

#include <optional>

#include "platform/types.h"

namespace zorvan {

inline constexpr int DEFAULT_ICON_ID = 32512;

// A new icon of the image's size with its alpha; null when the image is empty
// or its pixel count does not match its size. The caller destroys it.
HICON icon_from_rgba(const RgbaImage& image);

// The icon's colour image as RGBA rows; none when it cannot be read.
std::optional<RgbaImage> rgba_from_icon(HICON icon);

// The system's standard icon size; 32 for a side it reports below 1.
SIZE standard_icon_size();

// The icon group 32512 of module (null: this executable) at the standard
// icon size, as RGBA pixels; none when it cannot be loaded.
std::optional<RgbaImage> default_window_icon(HMODULE module = nullptr);

}  // namespace zorvan
