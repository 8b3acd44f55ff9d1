// Window tracking: geometry after moves and resizes, forgetting on close.
#include <string>

#include "fixture.h"
#include "popout/store.h"

namespace zorvan::testing {
namespace {

class Tracking : public ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    open("k", "/terminal/popout", {{"title", "K"}});
  }
};

TEST_F(Tracking, MoveRecordsLogicalGeometry) {
  struct Case {
    const char* name;
    double scale;
    PhysicalPosition position;
    PhysicalSize size;
    const char* stored;  // the record after the event
  };
  const Case cases[] = {
      {"scale 2",
       2.0,
       {300, 200},
       {1040, 760},
       R"({"h":380.0,"path":"/terminal/popout","scale":2.0,"title":"K","w":520.0,"x":150.0,"y":100.0})"},
      {"left of the main display",
       1.0,
       {-1700, -20},
       {600, 400},
       R"({"h":400.0,"path":"/terminal/popout","scale":1.0,"title":"K","w":600.0,"x":-1700.0,"y":-20.0})"},
      {"fractional scale, below the smallest size",
       1.5,
       {1, 2},
       {100, 3},
       R"({"h":2.0,"path":"/terminal/popout","scale":1.5,"title":"K","w":66.66666666666667,"x":0.6666666666666666,"y":1.3333333333333333})"},
      {"scale zero",
       0.0,
       {5, 0},
       {0, 7},
       R"({"h":null,"path":"/terminal/popout","scale":0.0,"title":"K","w":null,"x":null,"y":null})"},
  };
  for (const auto& c : cases) {
    for (auto kind : {WindowEventKind::moved, WindowEventKind::resized}) {
      write_store(R"({"k":{"path":"/terminal/popout","title":"K"}})");
      backend_.set_geometry("popout-k", c.scale, c.position, c.size);
      backend_.deliver_event("popout-k", kind);
      EXPECT_EQ(store_text(), std::string(R"({"k":)") + c.stored + "}") << c.name;
    }
  }
}

// The scale the position was taken at goes with "x" and "y": a position that
// cannot be read leaves all three as they were.
TEST_F(Tracking, UnreadableGeometryKeepsItsPair) {
  struct Case {
    const char* failing;
    const char* stored;
  };
  const Case cases[] = {
      {"scale_factor", R"({"h":100.0,"path":"/terminal/popout","scale":1.0,"title":"K","w":200.0,"x":20.0,"y":10.0})"},
      {"outer_position", R"({"h":50.0,"path":"/terminal/popout","title":"K","w":100.0,"x":1,"y":2})"},
      {"inner_size", R"({"h":3,"path":"/terminal/popout","scale":2.0,"title":"K","w":4,"x":10.0,"y":5.0})"},
  };
  for (const auto& c : cases) {
    write_store(R"({"k":{"h":3,"path":"/terminal/popout","title":"K","w":4,"x":1,"y":2}})");
    backend_.set_geometry("popout-k", 2.0, PhysicalPosition{20, 10}, PhysicalSize{200, 100});
    backend_.fail(c.failing, "popout-k");
    backend_.deliver_event("popout-k", WindowEventKind::moved);
    backend_.clear_failures();
    EXPECT_EQ(store_text(), std::string(R"({"k":)") + c.stored + "}") << c.failing;
  }
}

TEST_F(Tracking, NothingReadableStillRewritesTheFile) {
  write_store("{ \"k\" : { \"x\" : 1 } }");
  backend_.fail("outer_position");
  backend_.fail("inner_size");
  backend_.deliver_event("popout-k", WindowEventKind::resized);
  EXPECT_EQ(store_text(), R"({"k":{"x":1}})");
}

TEST_F(Tracking, IgnoresOtherWindowsOtherEventsAndMissingRecords) {
  const std::string text = "{ \"k\" : \"not an object\", \"main\" : {}, \"\" : {} }";
  write_store(text);
  ASSERT_TRUE(add_window("popout"));
  ASSERT_TRUE(add_window("popout-gone"));
  ASSERT_TRUE(add_window("Popout-k"));
  for (const char* label : {"main", "popout", "popout-gone", "Popout-k", "popout-k"}) {
    for (auto kind : {WindowEventKind::moved, WindowEventKind::resized, WindowEventKind::other}) {
      backend_.deliver_event(label, kind);
    }
  }
  EXPECT_EQ(store_text(), text);
  // "popout-" itself names the key "", as a hand-edited file may hold.
  track_popout_window_event(*app_, "popout-", WindowEventKind::close_requested);
  EXPECT_EQ(store_text(), R"({"k":"not an object","main":{}})");
}

TEST_F(Tracking, UserCloseForgetsThePopout) {
  open("other");
  backend_.user_close("popout-k");
  EXPECT_FALSE(backend_.window("popout-k"));
  EXPECT_EQ(store_text(), R"({"other":{"h":380.0,"path":"/terminal/popout","title":"other","w":520.0}})");
  auto listed = call("list_popouts");
  ASSERT_EQ(listed.value.size(), 1u);
  EXPECT_EQ(listed.value[0]["key"], "other");
  // The next launch does not re-open it.
  EXPECT_EQ(call("restore_popouts").dump(), "ok 1");
  EXPECT_FALSE(backend_.window("popout-k"));
}

TEST_F(Tracking, CloseRequestForAnAbsentKeyRewritesTheFile) {
  write_store("{ \"a\" : { } }");
  backend_.user_close("popout-k");
  EXPECT_EQ(store_text(), R"({"a":{}})");
}

// The windows changed in one frame come together: their moves and close
// requests are applied in order in one store update, and a command right
// after builds on that update, whether or not it is on the disk yet.
TEST_F(Tracking, AFramesEventsAreOneUpdateThatLaterChangesBuildOn) {
  open("a");
  open("b");
  ASSERT_TRUE(add_window("popout-gone"));
  backend_.set_geometry("popout-k", 1.0, PhysicalPosition{10, 20}, PhysicalSize{300, 200});
  backend_.set_geometry("popout-a", 2.0, PhysicalPosition{-40, 60}, PhysicalSize{800, 600});
  backend_.deliver_events({{"popout-k", WindowEventKind::moved},
                           {"main", WindowEventKind::moved},
                           {"popout-gone", WindowEventKind::resized},
                           {"popout-a", WindowEventKind::resized},
                           {"popout-b", WindowEventKind::close_requested},
                           {"popout-a", WindowEventKind::other}});
  open("c");
  EXPECT_EQ(call("set_popout_on_top", {{"key", "k"}, {"onTop", true}}).dump(), "ok true");
  EXPECT_EQ(
      store_text(),
      R"({"a":{"h":300.0,"path":"/terminal/popout","scale":2.0,"title":"a","w":400.0,"x":-20.0,"y":30.0},)"
      R"("c":{"h":380.0,"path":"/terminal/popout","title":"c","w":520.0},)"
      R"("k":{"h":200.0,"onTop":true,"path":"/terminal/popout","scale":1.0,"title":"K","w":300.0,"x":10.0,"y":20.0}})");
}

// A storm of frames, each saved: the file on the disk ends at the last
// frame's geometry, and the record of a window closed meanwhile stays gone.
TEST_F(Tracking, AStormOfFramesEndsAtTheLastOnTheDisk) {
  open("a");
  for (int frame = 0; frame < 300; ++frame) {
    backend_.set_geometry("popout-k", 1.0, PhysicalPosition{frame, -frame}, PhysicalSize{400, 300});
    backend_.set_geometry("popout-a", 1.0, PhysicalPosition{2 * frame, 0}, PhysicalSize{500, 300});
    backend_.deliver_events({{"popout-k", WindowEventKind::moved}, {"popout-a", WindowEventKind::moved}});
    if (frame == 150) backend_.user_close("popout-a");
  }
  EXPECT_EQ(store_text(),
            R"({"k":{"h":300.0,"path":"/terminal/popout","scale":1.0,"title":"K","w":400.0,"x":299.0,"y":-299.0}})");
}

// A window tracked at some scale leaves a record that brings it back, at the
// next launch, at the same physical place and size and at that scale, where
// a move reported at once records the same again. Members the shell does not
// know stay.
TEST_F(Tracking, ARecordBringsItsWindowBackAtTheSamePhysicalPlace) {
  struct Case {
    const char* name;
    double scale;
    PhysicalPosition position;
    PhysicalSize size;
  };
  const Case cases[] = {
      {"100 %", 1.0, {100, 80}, {600, 400}},
      {"150 %, right of a 100 % primary", 1.5, {2020, 100}, {900, 600}},
      {"150 %, no whole logical place", 1.5, {2101, 1301}, {901, 601}},
      {"200 %, left of the primary", 2.0, {-3000, -400}, {1200, 800}},
      {"125 %", 1.25, {2401, 37}, {800, 500}},
  };
  for (const auto& c : cases) {
    write_store(R"({"k":{"path":"/terminal/popout","title":"K","zoom":2}})");
    backend_.set_geometry("popout-k", c.scale, c.position, c.size);
    backend_.deliver_event("popout-k", WindowEventKind::moved);
    const auto recorded = store_text();
    ASSERT_TRUE(recorded) << c.name;
    const Json record = Json::parse(*recorded)["k"];
    EXPECT_EQ(record.value("scale", Json()), c.scale) << c.name;
    EXPECT_EQ(record.value("zoom", Json()), 2) << c.name;
    // The shell stops with the window open; the next launch makes it again.
    ASSERT_TRUE(backend_.destroy("popout-k")) << c.name;
    const auto mark = backend_.log_size();
    EXPECT_EQ(call("restore_popouts").dump(), "ok 1") << c.name;
    const auto created = requests("create", mark);
    ASSERT_EQ(created.size(), 1u) << c.name;
    EXPECT_EQ(created[0]["options"].value("position_scale", Json()), c.scale) << c.name;
    const auto window = backend_.window("popout-k");
    ASSERT_TRUE(window) << c.name;
    EXPECT_EQ(window->scale, c.scale) << c.name;
    EXPECT_EQ(window->position.x, c.position.x) << c.name;
    EXPECT_EQ(window->position.y, c.position.y) << c.name;
    EXPECT_EQ(window->size.width, c.size.width) << c.name;
    EXPECT_EQ(window->size.height, c.size.height) << c.name;
    backend_.deliver_event("popout-k", WindowEventKind::moved);
    EXPECT_EQ(store_text(), recorded) << c.name;
  }
}

// A record written before the scale was kept is placed by its logical
// position alone, as it always was.
TEST_F(Tracking, ARecordWithoutAScaleIsPlacedByItsLogicalPosition) {
  write_store(R"({"k":{"h":380.0,"path":"/terminal/popout","title":"K","w":520.0,"x":150.5,"y":-100.0}})");
  ASSERT_TRUE(backend_.destroy("popout-k"));
  const auto mark = backend_.log_size();
  EXPECT_EQ(call("restore_popouts").dump(), "ok 1");
  const auto created = requests("create", mark);
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0]["options"]["position"], Json({150.5, -100.0}));
  EXPECT_FALSE(created[0]["options"].contains("position_scale"));
  const auto window = backend_.window("popout-k");
  ASSERT_TRUE(window);
  EXPECT_EQ(window->scale, 1.0);
  EXPECT_EQ(window->position.x, 151);
  EXPECT_EQ(window->position.y, -100);
}

TEST_F(Tracking, ClosingTheLastWindowEndsTheRun) {
  backend_.user_close("main");
  EXPECT_FALSE(backend_.ended());  // a pop-out is still open
  backend_.user_close("popout-k");
  EXPECT_TRUE(backend_.ended());
  EXPECT_EQ(backend_.exit_status(), 0);
  EXPECT_EQ(store_text(), "{}");
}

}  // namespace
}  // namespace zorvan::testing
