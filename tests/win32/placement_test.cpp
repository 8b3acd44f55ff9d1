// Where a window opens across monitors of different scales: a stored
// position and size are logical pixels of the monitor that holds them.
#include "platform/win32/windows/placement.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "popout/policy.h"
#include "popout/tracking.h"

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
    // Options that do not say what scale the position was taken at are
    // placed exactly so.
    WindowOptions options;
    options.position = c.position;
    options.size = c.size;
    const Placement by_options = place_window(options, LAPTOP_AND_MONITOR, c.adjust);
    EXPECT_EQ(by_options.dpi, c.dpi) << c.what;
    EXPECT_TRUE(EqualRect(&by_options.frame, &c.frame)) << c.what;
  }
}

// Desktops of one to two monitors (physical pixels as the system lays them
// out, each with its DPI).
const MonitorArea SINGLE{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 96, true};
const std::vector<MonitorArea> ONE_MONITOR = {SINGLE};
const std::vector<MonitorArea> PRIMARY_100_RIGHT_150 = {
    SINGLE,
    {{1920, 0, 4800, 1620}, {1920, 0, 4800, 1560}, 144, false},
};
const std::vector<MonitorArea> PRIMARY_150_RIGHT_100 = {
    {{0, 0, 2880, 1620}, {0, 0, 2880, 1560}, 144, true},
    {{2880, 0, 4800, 1080}, {2880, 0, 4800, 1040}, 96, false},
};
const std::vector<MonitorArea> PRIMARY_100_LEFT_200 = {
    SINGLE,
    {{-3840, -540, 0, 1620}, {-3840, -540, 0, 1540}, 192, false},
};

// A pop-out's window as the tracking saw it, the record written from that
// into the file, and the window made from the record at the next launch: it
// is back on the same monitor, at the same physical place and, at that
// monitor's scale, the same size. Where that monitor is gone it is placed
// by its logical position as it always was.
TEST(Placement, APopOutComesBackOnTheMonitorItWasOn) {
  const struct {
    const char* what;
    const std::vector<MonitorArea>* now;  // the desktop at the next launch
    double scale;                         // the window's, when it was tracked
    PhysicalPosition corner;              // the outer corner it was at
    PhysicalSize content;                 // its content area
    int monitor;                          // of `now`, the one it is back on; -1: its monitor is gone
    RECT frame;                           // then: where it goes instead
  } cases[] = {
      {"one monitor", &ONE_MONITOR, 1.0, {100, 80}, {600, 400}, 0, {}},
      {"100 % primary, on it", &PRIMARY_100_RIGHT_150, 1.0, {300, 200}, {600, 400}, 0, {}},
      // Logically (1346.7, 66.7), which the primary holds at its 100 %.
      {"100 % primary, on the 150 % right", &PRIMARY_100_RIGHT_150, 1.5, {2020, 100}, {900, 600}, 1, {}},
      {"100 % primary, low on the 150 % right", &PRIMARY_100_RIGHT_150, 1.5, {2100, 1300}, {900, 450}, 1, {}},
      // Snapped to the right monitor's left edge: the corner lies on the
      // primary, nearly all of the window on the right monitor.
      {"100 % primary, snapped to the 150 % right's left edge",
       &PRIMARY_100_RIGHT_150,
       1.5,
       {1909, 0},
       {1440, 1540},
       1,
       {}},
      {"150 % primary, on it", &PRIMARY_150_RIGHT_100, 1.5, {400, 300}, {900, 600}, 0, {}},
      {"150 % primary, on the 100 % right", &PRIMARY_150_RIGHT_100, 1.0, {3000, 100}, {600, 400}, 1, {}},
      {"100 % primary, on it, 200 % left", &PRIMARY_100_LEFT_200, 1.0, {100, 100}, {600, 400}, 0, {}},
      {"100 % primary, on the 200 % left", &PRIMARY_100_LEFT_200, 2.0, {-3000, -400}, {1200, 800}, 1, {}},
      {"100 % primary, on the 200 % left by the seam", &PRIMARY_100_LEFT_200, 2.0, {-600, 1000}, {1200, 500}, 1, {}},
      // The monitor is gone: the logical place (1346.7, 66.7) on the primary.
      {"the 150 % right gone", &ONE_MONITOR, 1.5, {2020, 100}, {900, 600}, -1, {1347, 67, 1347 + 600, 67 + 400}},
      // Gone, and its logical place (-1500, -200) on no monitor: centred.
      {"the 200 % left gone", &ONE_MONITOR, 2.0, {-3000, -400}, {1200, 800}, -1, {660, 320, 660 + 600, 320 + 400}},
  };
  for (const auto& c : cases) {
    Json record = {{"path", "/terminal/popout"}, {"title", "K"}};
    record_popout_geometry(record, c.scale, c.corner, c.content);
    // Through the file's text, as the next launch reads it.
    const Json stored = Json::parse(record.dump());
    auto options = popout_window_options("https://exchange.zorvan.example", "k", stored);
    ASSERT_TRUE(options) << c.what;
    const Placement placed = place_window(*options, *c.now, no_frame);
    if (c.monitor < 0) {
      EXPECT_TRUE(EqualRect(&placed.frame, &c.frame)) << c.what << ": " << placed.frame.left << "," << placed.frame.top
                                                      << " " << placed.frame.right << "," << placed.frame.bottom;
      EXPECT_EQ(placed.dpi, 96u) << c.what;
      continue;
    }
    const MonitorArea& back = (*c.now)[static_cast<std::size_t>(c.monitor)];
    const LONG width = static_cast<LONG>(c.content.width), height = static_cast<LONG>(c.content.height);
    EXPECT_EQ(placed.dpi, back.dpi) << c.what;
    EXPECT_EQ(placed.frame.left, c.corner.x) << c.what;
    EXPECT_EQ(placed.frame.top, c.corner.y) << c.what;
    EXPECT_EQ(placed.frame.right - placed.frame.left, width) << c.what;
    EXPECT_EQ(placed.frame.bottom - placed.frame.top, height) << c.what;
    // With a frame, that frame is the one at the monitor's scale.
    const Placement with_frame = place_window(*options, *c.now, framed);
    const RECT want = framed(RECT{0, 0, width, height}, back.dpi);
    EXPECT_EQ(with_frame.dpi, back.dpi) << c.what;
    EXPECT_EQ(with_frame.frame.left, c.corner.x) << c.what;
    EXPECT_EQ(with_frame.frame.top, c.corner.y) << c.what;
    EXPECT_EQ(with_frame.frame.right - with_frame.frame.left, want.right - want.left) << c.what;
    EXPECT_EQ(with_frame.frame.bottom - with_frame.frame.top, want.bottom - want.top) << c.what;
  }
}

// A scale a record holds that names no physical place (hand-edited, or of
// another kind) is passed by: the window is placed by its logical position.
TEST(Placement, AScaleThatNamesNoPlaceIsPassedBy) {
  const Json kept = {{"path", "/terminal/popout"}, {"x", 1346.6666666666667}, {"y", 66.66666666666667}};
  const Json odd[] = {0, -1.5, "1.5", 1e300, nullptr, Json::array({1.5})};
  auto plain = popout_window_options("https://exchange.zorvan.example", "k", kept);
  ASSERT_TRUE(plain);
  const Placement today = place_window(plain->position, plain->size, PRIMARY_100_RIGHT_150, framed);
  EXPECT_EQ(today.dpi, 96u);
  for (const Json& scale : odd) {
    Json record = kept;
    record["scale"] = scale;
    auto options = popout_window_options("https://exchange.zorvan.example", "k", record);
    ASSERT_TRUE(options) << scale.dump();
    const Placement placed = place_window(*options, PRIMARY_100_RIGHT_150, framed);
    EXPECT_EQ(placed.dpi, today.dpi) << scale.dump();
    EXPECT_TRUE(EqualRect(&placed.frame, &today.frame)) << scale.dump();
  }
  // A physical corner beyond any screen coordinate is passed by too.
  Json distant = kept;
  distant["x"] = 1e9;
  auto without = popout_window_options("https://exchange.zorvan.example", "k", distant);
  ASSERT_TRUE(without);
  const Placement distant_today = place_window(without->position, without->size, PRIMARY_100_RIGHT_150, framed);
  distant["scale"] = 4.0;
  auto with = popout_window_options("https://exchange.zorvan.example", "k", distant);
  ASSERT_TRUE(with);
  const Placement placed = place_window(*with, PRIMARY_100_RIGHT_150, framed);
  EXPECT_EQ(placed.dpi, distant_today.dpi);
  EXPECT_TRUE(EqualRect(&placed.frame, &distant_today.frame));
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
