// Placement rules for new windows that need no display to check.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace zorvan {

struct ScreenRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// True when rect shares at least one pixel's area with one of the monitors.
bool overlaps_any(const ScreenRect& rect, const std::vector<ScreenRect>& monitors);

// The user-interaction time carried by a startup-notification id
// ("..._TIME<number>"); none when it carries none.
std::optional<std::uint32_t> startup_id_time(std::string_view startup_id);

}  // namespace zorvan
