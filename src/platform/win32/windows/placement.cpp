#include "platform/win32/windows/placement.h"

#include <shellscalingapi.h>

#include <cmath>
#include <optional>

namespace zorvan {

namespace {

BOOL CALLBACK add_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  auto* out = reinterpret_cast<std::vector<MonitorArea>*>(data);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(monitor, &info)) return TRUE;
  UINT dpi_x = 96, dpi_y = 96;
  if (FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y)) || dpi_x == 0) dpi_x = 96;
  out->push_back({info.rcMonitor, info.rcWork, dpi_x, (info.dwFlags & MONITORINFOF_PRIMARY) != 0});
  return TRUE;
}

bool holds(const RECT& area, LONG x, LONG y) {
  return x >= area.left && x < area.right && y >= area.top && y < area.bottom;
}

LONG scaled(double logical, UINT dpi) { return static_cast<LONG>(std::lround(logical * dpi / 96.0)); }

// Scale factors displays are set to lie between 100 % and 500 %; a recorded
// scale far outside that, or a corner no screen coordinate reaches, was not
// taken from a window.
constexpr double LOWEST_SCALE = 0.5;
constexpr double HIGHEST_SCALE = 10.0;
constexpr double FARTHEST_COORDINATE = 1 << 24;

// The physical corner that a position taken at scale stands for, when there
// is one.
std::optional<POINT> physical_corner(const LogicalPoint& position, const std::optional<double>& scale) {
  if (!scale || !(*scale >= LOWEST_SCALE && *scale <= HIGHEST_SCALE)) return std::nullopt;
  const double x = position.x * *scale, y = position.y * *scale;
  if (!(std::fabs(x) <= FARTHEST_COORDINATE && std::fabs(y) <= FARTHEST_COORDINATE)) return std::nullopt;
  return POINT{static_cast<LONG>(std::lround(x)), static_cast<LONG>(std::lround(y))};
}

// The outer window for a content of size (logical) at dpi, its corner at x, y.
RECT outer_at(LONG x, LONG y, LogicalSize size, UINT dpi, const FrameAdjust& adjust) {
  const RECT frame = adjust(RECT{0, 0, scaled(size.width, dpi), scaled(size.height, dpi)}, dpi);
  return RECT{x, y, x + (frame.right - frame.left), y + (frame.bottom - frame.top)};
}

long long common_area(const RECT& a, const RECT& b) {
  RECT common{};
  if (!IntersectRect(&common, &a, &b)) return 0;
  return static_cast<long long>(common.right - common.left) * (common.bottom - common.top);
}

}  // namespace

std::vector<MonitorArea> system_monitors() {
  std::vector<MonitorArea> out;
  EnumDisplayMonitors(nullptr, nullptr, add_monitor, reinterpret_cast<LPARAM>(&out));
  return out;
}

Placement place_window(const std::optional<LogicalPoint>& position, LogicalSize size,
                       const std::vector<MonitorArea>& monitors, const FrameAdjust& adjust) {
  if (position) {
    const auto at = [&](const MonitorArea& monitor) {
      return outer_at(scaled(position->x, monitor.dpi), scaled(position->y, monitor.dpi), size, monitor.dpi, adjust);
    };
    // The monitor holding the corner; else one the window overlaps (a
    // corner just off the edge, as a window flush with it has).
    for (const MonitorArea& monitor : monitors) {
      const RECT wanted = at(monitor);
      if (holds(monitor.bounds, wanted.left, wanted.top)) return {wanted, monitor.dpi};
    }
    for (const MonitorArea& monitor : monitors) {
      const RECT wanted = at(monitor);
      RECT common{};
      if (IntersectRect(&common, &wanted, &monitor.bounds)) return {wanted, monitor.dpi};
    }
  }
  MonitorArea primary{{0, 0, 1024, 768}, {0, 0, 1024, 768}, 96, true};
  for (const MonitorArea& monitor : monitors) {
    if (monitor.primary) primary = monitor;
  }
  const RECT frame = outer_at(0, 0, size, primary.dpi, adjust);
  const LONG width = frame.right - frame.left, height = frame.bottom - frame.top;
  const RECT& area = primary.work;
  const LONG x = area.left + ((area.right - area.left) - width) / 2;
  const LONG y = area.top + ((area.bottom - area.top) - height) / 2;
  return {{x, y, x + width, y + height}, primary.dpi};
}

Placement place_window(const WindowOptions& options, const std::vector<MonitorArea>& monitors,
                       const FrameAdjust& adjust) {
  const auto corner = options.position ? physical_corner(*options.position, options.position_scale) : std::nullopt;
  if (corner) {
    // The window as it was, at the scale it had: the system counts a window
    // on the monitor that holds the most of it, and so it is counted here.
    const UINT was_dpi = static_cast<UINT>(std::lround(*options.position_scale * 96.0));
    const RECT was = outer_at(corner->x, corner->y, options.size, was_dpi, adjust);
    const MonitorArea* holder = nullptr;
    long long most = 0;
    for (const MonitorArea& monitor : monitors) {
      const long long area = common_area(was, monitor.bounds);
      if (area > most) {
        most = area;
        holder = &monitor;
      }
    }
    // Back at the same physical place, sized at that monitor's scale.
    if (holder != nullptr) return {outer_at(corner->x, corner->y, options.size, holder->dpi, adjust), holder->dpi};
  }
  // No such monitor now (it was removed, or the desktop laid out anew), or
  // no scale recorded: the logical position alone.
  return place_window(options.position, options.size, monitors, adjust);
}

}  // namespace zorvan
