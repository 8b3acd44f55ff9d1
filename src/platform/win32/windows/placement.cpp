#include "platform/win32/windows/placement.h"

#include <shellscalingapi.h>

#include <cmath>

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

}  // namespace

std::vector<MonitorArea> system_monitors() {
  std::vector<MonitorArea> out;
  EnumDisplayMonitors(nullptr, nullptr, add_monitor, reinterpret_cast<LPARAM>(&out));
  return out;
}

Placement place_window(const std::optional<LogicalPoint>& position, LogicalSize size,
                       const std::vector<MonitorArea>& monitors, const FrameAdjust& adjust) {
  const auto outer = [&](UINT dpi) {
    return adjust(RECT{0, 0, scaled(size.width, dpi), scaled(size.height, dpi)}, dpi);
  };
  if (position) {
    const auto at = [&](const MonitorArea& monitor) {
      const LONG x = scaled(position->x, monitor.dpi), y = scaled(position->y, monitor.dpi);
      const RECT frame = outer(monitor.dpi);
      return RECT{x, y, x + (frame.right - frame.left), y + (frame.bottom - frame.top)};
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
  const RECT frame = outer(primary.dpi);
  const LONG width = frame.right - frame.left, height = frame.bottom - frame.top;
  const RECT& area = primary.work;
  const LONG x = area.left + ((area.right - area.left) - width) / 2;
  const LONG y = area.top + ((area.bottom - area.top) - height) / 2;
  return {{x, y, x + width, y + height}, primary.dpi};
}

}  // namespace zorvan
