/*
 * Plain arithmetic and text parsing for window placement and startup ids, with no GTK calls.
 */
#include "platform/gtk/windows/window_geometry.h"

#include <charconv>

namespace zorvan {

bool overlaps_any(const ScreenRect& rect, const std::vector<ScreenRect>& monitors) {
  for (const auto& m : monitors) {
    // Strict comparisons, so touching edges don't count: a rect at x 1920 misses a monitor
    // spanning 0 to 1920.
    bool across = rect.x < m.x + m.width && m.x < rect.x + rect.width;
    bool down = rect.y < m.y + m.height && m.y < rect.y + rect.height;
    if (across && down) return true;
  }
  return false;
}

std::optional<std::uint32_t> startup_id_time(std::string_view startup_id) {
  auto at = startup_id.rfind("_TIME");
  if (at == std::string_view::npos) return std::nullopt;
  auto digits = startup_id.substr(at + 5);
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // "a_TIME12" gives 12; "a_TIME12x", "a_TIME" and numbers beyond 32 bits give none.
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  return value;
}

}  // namespace zorvan
