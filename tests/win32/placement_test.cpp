// Where a window opens across monitors of different scales: a stored
// position and size are logical pixels of the monitor that holds them.
#include "platform/win32/windows/placement.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace zorvan::testing {
namespace {

// A laptop panel at 150 % on the left, an external monitor at 100 % on its
// right (physical pixels, as the system lays them out).
const std::vector<MonitorArea> LAPTOP_AND_MONITOR = {
    {{0, 0, 2880, 1800}, {0, 0, 2880, 1740}, 144, true},
    {{2880, 0, 4800, 1080}, {2880, 0, 4800, 1040}, 96, false},
};

// No frame: the content is the window, so sizes read back directly.
RECT no_frame(RECT content, UINT) { return content; }
// A frame that grows with the scale: 8 logical pixels each side, 30 on top.
RECT framed(RECT content, UINT dpi) {
  const LONG side = MulDiv(8, static_cast<int>(dpi), 96), top = MulDiv(30, static_cast<int>(dpi), 96);
  return {content.left - side, content.top - top, content.right + side, content.bottom + side};
}

TEST(Placement, ScalesPositionAndSizeByTheMonitorThatHoldsTheStoredPosition) {
  const struct {
    const char* what;
    std::optional<LogicalPoint> position;
    LogicalSize size;
    FrameAdjust adjust;
    RECT frame;
    UINT dpi;
  } cases[] = {
      // x 3000 at the laptop's 150 % would be 4500, past both monitors: the
      // external monitor holds it, at its own 100 %.
      {"on the laptop at 150 %", LogicalPoint{100, 100}, {400, 300}, no_frame, {150, 150, 750, 600}, 144},
      {"on the external monitor at 100 %", LogicalPoint{3000, 100}, {400, 300}, no_frame, {3000, 100, 3400, 400}, 96},
      {"frame at the holding monitor's scale", LogicalPoint{3000, 100}, {400, 300}, framed, {3000, 100, 3416, 438}, 96},
      {"frame at 150 %", LogicalPoint{100, 100}, {400, 300}, framed, {150, 150, 774, 657}, 144},
      // A corner just left of the edge (a window flush with it) still counts.
      {"flush with the left edge", LogicalPoint{-4, 100}, {400, 300}, no_frame, {-6, 150, 594, 600}, 144},
      // Off every monitor, or none stored: centred on the primary's work area.
      {"off every monitor", LogicalPoint{90000, 90000}, {400, 300}, no_frame, {1140, 645, 1740, 1095}, 144},
      {"none stored", std::nullopt, {400, 300}, no_frame, {1140, 645, 1740, 1095}, 144},
  };
  for (const auto& c : cases) {
    const Placement placed = place_window(c.position, c.size, LAPTOP_AND_MONITOR, c.adjust);
    EXPECT_EQ(placed.dpi, c.dpi) << c.what;
    EXPECT_EQ(placed.frame.left, c.frame.left) << c.what;
    EXPECT_EQ(placed.frame.top, c.frame.top) << c.what;
    EXPECT_EQ(placed.frame.right, c.frame.right) << c.what;
    EXPECT_EQ(placed.frame.bottom, c.frame.bottom) << c.what;
  }
}

TEST(Placement, TheSystemsMonitorsIncludeAPrimaryOne) {
  const auto monitors = system_monitors();
  ASSERT_FALSE(monitors.empty());
  int primaries = 0;
  for (const auto& m : monitors) {
    primaries += m.primary ? 1 : 0;
    EXPECT_GE(m.dpi, 96u);
    EXPECT_GT(m.bounds.right, m.bounds.left);
  }
  EXPECT_EQ(primaries, 1);
}

}  // namespace
}  // namespace zorvan::testing
