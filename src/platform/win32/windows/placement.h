// Where a window opens: a stored position is in logical pixels of the monitor
// that holds it, so both the position and the size are scaled by that
// monitor's own scale, not by the scale of wherever the window was made. A
// position that comes with the scale it was taken at names its physical
// place, and so its monitor, exactly.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <vector>

#include "platform/types.h"

namespace zorvan {

// One monitor: its whole area and its work area (physical pixels), its DPI.
struct MonitorArea {
  RECT bounds{};
  RECT work{};
  UINT dpi = 96;
  bool primary = false;
};

// The monitors of the desktop, as the system reports them.
std::vector<MonitorArea> system_monitors();

struct Placement {
  RECT frame{};  // the outer window, physical pixels
  UINT dpi = 96;
};

// Grows a content rectangle to the outer window at dpi (frame and title).
using FrameAdjust = std::function<RECT(RECT content, UINT dpi)>;

// The outer rectangle of a window whose content is size (logical) and whose
// top-left corner is position (logical), placed on the monitor whose area
// holds that corner at the monitor's own scale. A position on no monitor,
// or none, centres the window on the primary monitor's work area.
Placement place_window(const std::optional<LogicalPoint>& position, LogicalSize size,
                       const std::vector<MonitorArea>& monitors, const FrameAdjust& adjust);

// The same for a window's options. When they say the scale the position was
// taken at, the position times that scale is the physical corner where the
// window was; it opens there, on the monitor that holds the most of it, at
// that monitor's scale: logical positions alone can name a place on two
// monitors of different scales. When that corner's window lies on no monitor
// of the desktop (its monitor is gone), or the scale is not known, the
// window is placed by its logical position as above.
Placement place_window(const WindowOptions& options, const std::vector<MonitorArea>& monitors,
                       const FrameAdjust& adjust);

}  // namespace zorvan
