// The five pop-out commands and the restore, driven through the command table.
#include <atomic>
#include <string>
#include <thread>

#include "fixture.h"
#include "popout/commands.h"
#include "popout/store.h"

namespace zorvan::testing {
namespace {

using PopoutCommands = ShellFixture;

TEST_F(PopoutCommands, OpenStoresTheRecordAndCreatesTheWindow) {
  auto answered = call("open_popout", {{"key", "chart-1"}, {"path", "/terminal/popout?id=1"}, {"title", "Chart"}});
  EXPECT_EQ(answered.dump(), "ok null");
  // Sizes that were not given are stored as the defaults, written as floating-point numbers, while
  // an onTop that was not given leaves no member. Members come out in key order, which lets the
  // tests compare whole texts.
  EXPECT_EQ(store_text(), R"({"chart-1":{"h":380.0,"path":"/terminal/popout?id=1","title":"Chart","w":520.0}})");
  auto window = backend_.window("popout-chart-1");
  ASSERT_TRUE(window);
  EXPECT_EQ(window->url, "https://exchange.zorvan.example/terminal/popout?id=1");
  EXPECT_EQ(window->options.title, "Chart");
  EXPECT_EQ(window->options.size.width, 520);
  EXPECT_EQ(window->options.size.height, 380);
  EXPECT_FALSE(window->options.position);
  EXPECT_FALSE(window->always_on_top);
}

TEST_F(PopoutCommands, OpenWithEverything) {
  auto answered = call("open_popout", {{"key", "K_9"},
                                       {"path", "/terminal/popout/book?s=BTC#x"},
                                       {"title", "Book"},
                                       {"w", 640},
                                       {"h", 200.5},
                                       {"onTop", true},
                                       {"unknown", "ignored"}});
  EXPECT_EQ(answered.dump(), "ok null");
  // The store keeps the requested height of 200.5; the lower limit is applied only when the window
  // is made, which therefore gets 220. The unknown argument is dropped.
  EXPECT_EQ(store_text(),
            R"({"K_9":{"h":200.5,"onTop":true,"path":"/terminal/popout/book?s=BTC#x","title":"Book","w":640.0}})");
  auto window = backend_.window("popout-K_9");
  ASSERT_TRUE(window);
  EXPECT_EQ(window->options.size.width, 640);
  EXPECT_EQ(window->options.size.height, 220);  // never below the smallest size
  EXPECT_TRUE(window->always_on_top);
}

TEST_F(PopoutCommands, OpenAgainKeepsTheSizeAndOnlyBringsTheWindowForward) {
  open("k", "/terminal/popout?v=1", {{"w", 700}, {"h", 500}});
  backend_.set_minimized("popout-k", true);
  auto mark = backend_.log_size();
  auto answered =
      call("open_popout",
           {{"key", "k"}, {"path", "/terminal/popout?v=2"}, {"title", "New"}, {"w", 900}, {"h", 900}, {"onTop", true}});
  EXPECT_EQ(answered.dump(), "ok null");
  // Path, title and onTop are replaced in the record, but 700 by 500 stays because a width was
  // already recorded. The open window does not follow: it keeps its first page and stays unpinned,
  // as checked below.
  EXPECT_EQ(store_text(), R"({"k":{"h":500.0,"onTop":true,"path":"/terminal/popout?v=2","title":"New","w":700.0}})");
  EXPECT_TRUE(requests("create", mark).empty());
  EXPECT_EQ(requests("unminimize", mark).size(), 1u);
  EXPECT_EQ(requests("focus", mark).size(), 1u);
  auto window = backend_.window("popout-k");
  EXPECT_EQ(window->url, "https://exchange.zorvan.example/terminal/popout?v=1");
  EXPECT_FALSE(window->always_on_top);
  EXPECT_FALSE(window->minimized);
}

TEST_F(PopoutCommands, OpenSetsTheSizeOnlyWhileTheRecordHasNoWidth) {
  // "h" alone does not count as a recorded size; "w" alone does.
  write_store(R"({"a":{"h":999,"zoom":2},"b":{"w":"wide"},"c":[1]})");
  // With no "w" in the record, both sides are written anew: the width from the call and the
  // default height 380, which replaces the old 999. The unrelated member "zoom" survives.
  open("a", "/terminal/popout", {{"w", 600}});
  // Here "w" is present, though it is text, so neither 600 nor 400 is stored. The window cannot
  // use "wide" as a width and falls back to 520.
  open("b", "/terminal/popout", {{"w", 600}, {"h", 400}});
  // A stored value that is not an object is replaced by a new record instead of causing an error.
  open("c");
  EXPECT_EQ(store_text(), R"({"a":{"h":380.0,"path":"/terminal/popout","title":"a","w":600.0,"zoom":2},)"
                          R"("b":{"path":"/terminal/popout","title":"b","w":"wide"},)"
                          R"("c":{"h":380.0,"path":"/terminal/popout","title":"c","w":520.0}})");
  EXPECT_EQ(backend_.window("popout-b")->options.size.width, 520);
}

TEST_F(PopoutCommands, OpenWithNullSizeAndOnTopCountsAsNotGiven) {
  write_store(R"({"k":{"onTop":true,"path":"/terminal/popout"}})");
  // Null must act like a missing argument: the width becomes the default 520, and the stored onTop
  // stays true instead of being cleared. The new window is then pinned from the record, not from
  // the call.
  auto answered = call(
      "open_popout", {{"key", "k"}, {"path", "/terminal/popout"}, {"title", "T"}, {"w", nullptr}, {"onTop", nullptr}});
  EXPECT_EQ(answered.dump(), "ok null");
  EXPECT_EQ(store_text(), R"({"k":{"h":380.0,"onTop":true,"path":"/terminal/popout","title":"T","w":520.0}})");
  EXPECT_TRUE(backend_.window("popout-k")->always_on_top);
}

TEST_F(PopoutCommands, OpenCutsTheTitleAt120ScalarValues) {
  // Two-, three- and four-byte characters: the cut counts characters, not bytes.
  std::string title;
  // One round adds four characters in ten bytes, so 50 rounds give 200 characters, well over the
  // limit.
  for (int i = 0; i < 50; ++i)
    title +=
        "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\x88"
        "a";  // é € 📈 a
  std::string first120;
  // 30 rounds are exactly 120 characters but 300 bytes. A cut at 120 bytes would keep just 12
  // rounds.
  for (int i = 0; i < 30; ++i)
    first120 +=
        "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\x88"
        "a";
  open("k", "/terminal/popout", {{"title", title}});
  // The cut title goes to the store as well as to the window, so a later restore shows the same
  // text.
  EXPECT_EQ(load_popouts(*app_)["k"]["title"], first120);
  EXPECT_EQ(backend_.window("popout-k")->options.title, first120);

  // The limit itself is kept whole; the cut starts with the 121st character.
  EXPECT_EQ(truncate_scalars(std::string(120, 'x'), 120), std::string(120, 'x'));
  EXPECT_EQ(truncate_scalars(std::string(121, 'x'), 120), std::string(120, 'x'));
  EXPECT_EQ(truncate_scalars("", 120), "");
}

TEST_F(PopoutCommands, OpenRefusesBadKeysAndPathsAndStoresNothing) {
  struct Case {
    std::string key;
    std::string path;
    std::string error;
  };
  // "*" is refused as a key because close_popout takes it to mean all stored pop-outs. The path
  // with 600 letters after its 17-character prefix has 617 characters, over the limit of 600.
  const Case cases[] = {
      {"*", "/terminal/popout", "bad key"},
      {"a b", "/terminal/popout", "bad key"},
      {std::string(81, 'k'), "/terminal/popout", "bad key"},
      {"", "/terminal/popout", "bad key"},
      {"*", "/elsewhere", "bad key"},  // the key is tested first
      {"k", "/terminal", "only Exchange pop-out pages can be opened"},
      {"k", "https://evil.example/terminal/popout", "only Exchange pop-out pages can be opened"},
      {"k", "/terminal/popout/" + std::string(600, 'a'), "only Exchange pop-out pages can be opened"},
      {"k", "/terminal/popout/../../x", "only Exchange pop-out pages can be opened"},  // leads out of the pop-outs
  };
  for (const auto& c : cases) {
    auto answered = call("open_popout", {{"key", c.key}, {"path", c.path}, {"title", "t"}});
    // The expected text goes through Json so that it gets the same quotes as the answer's dump.
    EXPECT_EQ(answered.dump(), "error " + Json(c.error).dump()) << c.key << " " << c.path;
  }
  // No file at all, not merely an empty object: a refusal comes before anything is saved.
  EXPECT_FALSE(store_text());
  EXPECT_EQ(backend_.labels(), std::vector<std::string>{"main"});
}

TEST_F(PopoutCommands, OpenKeepsTheRecordWhenTheWindowCannotBeCreated) {
  backend_.fail("create", "popout-k");
  auto answered = call("open_popout", {{"key", "k"}, {"path", "/terminal/popout"}, {"title", "t"}});
  // The raw string needs the delimiter x because the message contains a closing parenthesis
  // followed by a quote, which would end a plain one early.
  EXPECT_EQ(answered.dump(), R"x(error "create failed (on request)")x");
  // The record is saved even though the call answers with an error, so a failed open still leaves
  // something to restore.
  EXPECT_EQ(store_text(), R"({"k":{"h":380.0,"path":"/terminal/popout","title":"t","w":520.0}})");
  // The next launch's restore tries again.
  backend_.clear_failures();
  EXPECT_EQ(call("restore_popouts").dump(), "ok 1");
  EXPECT_TRUE(backend_.window("popout-k"));
}

TEST_F(PopoutCommands, CloseRemovesTheRecordAndDestroysTheWindow) {
  open("a");
  open("b");
  auto answered = call("close_popout", {{"key", "a"}});
  EXPECT_EQ(answered.dump(), "ok null");
  EXPECT_FALSE(backend_.window("popout-a"));
  EXPECT_TRUE(backend_.window("popout-b"));
  EXPECT_EQ(store_text(), R"({"b":{"h":380.0,"path":"/terminal/popout","title":"b","w":520.0}})");
}

TEST_F(PopoutCommands, CloseOfAnAbsentKeyRewritesTheFile) {
  // The loose spacing makes a rewrite visible: the compact text expected below can only come from
  // the file being saved again, even though no record was removed.
  write_store("{ \"a\" : { \"path\" : \"/terminal/popout\" } }\n");
  EXPECT_EQ(call("close_popout", {{"key", "zz"}}).dump(), "ok null");
  EXPECT_EQ(store_text(), R"({"a":{"path":"/terminal/popout"}})");
}

// No store file exists beforehand, and closing everything still succeeds and creates one.
TEST_F(PopoutCommands, CloseAllOnAnEmptyStoreWritesAnEmptyObject) {
  EXPECT_EQ(call("close_popout", {{"key", "*"}}).dump(), "ok null");
  EXPECT_EQ(store_text(), "{}");
}

TEST_F(PopoutCommands, CloseAllDestroysTheStoredPopoutsInKeyOrder) {
  open("b");
  open("a");
  open("c");
  // "c" is open but not stored; "a b" is stored by hand with a window.
  write_store(R"({"a":{},"a b":{},"b":1})");
  ASSERT_TRUE(add_window("popout-a b"));
  backend_.fail("destroy", "popout-a");  // a failure to destroy is ignored
  auto mark = backend_.log_size();
  EXPECT_EQ(call("close_popout", {{"key", "*"}}).dump(), "ok null");
  std::vector<std::string> destroyed;
  for (const auto& r : requests("destroy", mark)) destroyed.push_back(r["window"]);
  // The order is that of the keys, not of opening: "a" sorts before the longer "a b", and both
  // before "b". The record's content does not matter, as "b" holds the number 1.
  EXPECT_EQ(destroyed, (std::vector<std::string>{"popout-a", "popout-a b", "popout-b"}));
  // The store is emptied although destroying "popout-a" failed, so that window stays open without
  // a record.
  EXPECT_EQ(store_text(), "{}");
  // Only stored pop-outs are closed; destroying makes no close request.
  EXPECT_EQ(backend_.labels(), (std::vector<std::string>{"main", "popout-a", "popout-c"}));
}

TEST_F(PopoutCommands, CloseTakesAnyKeyText) {
  write_store(R"({"a b":{"path":"/terminal/popout"},"ok":{}})");
  // open_popout refuses "a b" as a bad key, but closing accepts it, so a record written by hand
  // can still be removed.
  EXPECT_EQ(call("close_popout", {{"key", "a b"}}).dump(), "ok null");
  EXPECT_EQ(store_text(), R"({"ok":{}})");
}

TEST_F(PopoutCommands, ListSummarisesEveryMemberInKeyOrder) {
  // A missing store file reads as an empty list, not as an error.
  EXPECT_EQ(call("list_popouts").dump(), "ok []");
  write_store(R"({"_u":{"path":"/terminal/popout","title":"U","onTop":false,"w":1,"x":2,"zoom":3},)"
              R"("a b":"text","-d":{"title":7,"onTop":"yes"},"0n":{},"Zz":null})");
  ASSERT_TRUE(add_window("popout-_u"));
  ASSERT_TRUE(add_window("popout-a b"));
  // Values are passed on as stored, even of the wrong type, such as the title 7, and missing ones
  // become null; a member that is not an object still gets a row. Size, position and unknown
  // members are left out. "open" tells whether a window with the label exists. Keys sort by byte
  // value: "-", "0", "Z", "_", "a".
  EXPECT_EQ(call("list_popouts").value.dump(),
            R"([{"key":"-d","onTop":"yes","open":false,"path":null,"title":7},)"
            R"({"key":"0n","onTop":null,"open":false,"path":null,"title":null},)"
            R"({"key":"Zz","onTop":null,"open":false,"path":null,"title":null},)"
            R"({"key":"_u","onTop":false,"open":true,"path":"/terminal/popout","title":"U"},)"
            R"({"key":"a b","onTop":null,"open":true,"path":null,"title":null}])");
}

TEST_F(PopoutCommands, RestoreCountsWindowsOpenedOrBroughtForward) {
  write_store(R"({"open":{"path":"/terminal/popout?o"},"new":{"path":"/terminal/popout?n","onTop":true},)"
              R"("refused":{"path":"/admin"},"bad key":{"path":"/terminal/popout"},"broken":[]})");
  open("open", "/terminal/popout?o");
  backend_.set_minimized("popout-open", true);
  // Read after open(), which itself saves the record, so that the comparison below covers the
  // restore alone.
  const std::string before = *store_text();
  auto mark = backend_.log_size();
  // One window brought forward and one created make 2. The refused path, the bad key and the array
  // are skipped without failing the command.
  EXPECT_EQ(call("restore_popouts").dump(), "ok 2");
  EXPECT_EQ(store_text(), before);  // nothing is written
  std::vector<std::string> created;
  for (const auto& r : requests("create", mark)) created.push_back(r["window"]);
  EXPECT_EQ(created, std::vector<std::string>{"popout-new"});
  EXPECT_TRUE(backend_.window("popout-new")->always_on_top);
  EXPECT_FALSE(backend_.window("popout-open")->minimized);
  // The single focus belongs to the window that was already open; creating "popout-new" sends no
  // focus request.
  EXPECT_EQ(requests("focus", mark).size(), 1u);
  EXPECT_FALSE(backend_.window("popout-bad key"));
}

TEST_F(PopoutCommands, RestoreOfOnePopoutOpenAndOneRefused) {
  write_store(R"({"a":{"path":"/terminal/popout"},"b":{"path":"/terminal/x"}})");
  open("a");
  EXPECT_EQ(call("restore_popouts").dump(), "ok 1");
  // A record the policy refuses is not counted, but it is not deleted from the store either.
  EXPECT_EQ(load_popouts(*app_).count("b"), 1u);
}

TEST_F(PopoutCommands, SetOnTopNeedsAWindow) {
  write_store(R"({"k":{"path":"/terminal/popout"}})");
  // A stored record is not enough: without an open window the call fails and the record gets no
  // onTop.
  EXPECT_EQ(call("set_popout_on_top", {{"key", "k"}, {"onTop", true}}).dump(), R"(error "no such window")");
  EXPECT_EQ(store_text(), R"({"k":{"path":"/terminal/popout"}})");
}

TEST_F(PopoutCommands, SetOnTopPinsRecordsAndAnswersTheValue) {
  write_store(R"({"k":{"path":"/terminal/popout","zoom":2}})");
  // Restoring creates the window from the record without saving, so the store text below changes
  // through the pin command alone.
  ASSERT_TRUE(call("restore_popouts").ok);
  EXPECT_EQ(call("set_popout_on_top", {{"key", "k"}, {"onTop", true}}).dump(), "ok true");
  EXPECT_TRUE(backend_.window("popout-k")->always_on_top);
  EXPECT_EQ(store_text(), R"({"k":{"onTop":true,"path":"/terminal/popout","zoom":2}})");
  EXPECT_EQ(call("set_popout_on_top", {{"key", "k"}, {"onTop", false}}).dump(), "ok false");
  EXPECT_FALSE(backend_.window("popout-k")->always_on_top);
  // Unpinning stores an explicit false rather than removing the member; "zoom" is kept throughout.
  EXPECT_EQ(store_text(), R"({"k":{"onTop":false,"path":"/terminal/popout","zoom":2}})");
}

TEST_F(PopoutCommands, SetOnTopWithoutARecordPinsAndRewritesTheFile) {
  write_store("{ \"other\" : [ ] }");
  ASSERT_TRUE(add_window("popout-k"));
  EXPECT_EQ(call("set_popout_on_top", {{"key", "k"}, {"onTop", true}}).dump(), "ok true");
  EXPECT_TRUE(backend_.window("popout-k")->always_on_top);
  // No record is made up for "k". The file is still saved, which shows in the removed spaces.
  EXPECT_EQ(store_text(), R"({"other":[]})");
}

TEST_F(PopoutCommands, SetOnTopLeavesTheStoreAloneWhenTheWindowRefuses) {
  const std::string text = "{ \"k\" : { \"path\" : \"/terminal/popout\" } }";
  write_store(text);
  ASSERT_TRUE(add_window("popout-k"));
  backend_.fail("set_always_on_top", "popout-k");
  // The window is asked first and the store is written only after it agrees, so a refusal leaves
  // the file as it was, down to its spacing.
  EXPECT_EQ(call("set_popout_on_top", {{"key", "k"}, {"onTop", true}}).dump(),
            R"x(error "set_always_on_top failed (on request)")x");
  EXPECT_EQ(store_text(), text);
}

// open_popout on several workers at once, while the loop handles moves of
// other pop-outs: every sequence is one unit, so no change is lost.
TEST_F(PopoutCommands, ConcurrentOpensAndMovesLoseNothing) {
  constexpr int kMoving = 4;
  constexpr int kOpening = 12;
  // These opens are answered one at a time, so the moving windows and their records exist before
  // the concurrent part starts.
  for (int i = 0; i < kMoving; ++i) open("m" + std::to_string(i));

  std::vector<std::shared_ptr<CapturingReply>> replies;
  for (int i = 0; i < kOpening; ++i) {
    auto reply = std::make_shared<CapturingReply>();
    replies.push_back(reply);
    // Called directly rather than through the helper, which expects its answer on return; the next
    // open can thus start while earlier ones are still under way.
    handle_command(*app_,
                   make_call("open_popout", Json{{"key", "o" + std::to_string(i)},
                                                 {"path", "/terminal/popout?i=" + std::to_string(i)},
                                                 {"title", "O"}}),
                   Answer(reply));
    for (int m = 0; m < kMoving; ++m) {
      const std::string label = "popout-m" + std::to_string(m);
      // The task runs later on the loop, so label, i and m are captured by value; references to
      // them would dangle by then.
      backend_.post([this, label, i, m] {
        // At scale 1.0 physical and logical values are equal, so the round number can be read
        // straight from the store: x is i and the width is 400 + i.
        backend_.set_geometry(label, 1.0, PhysicalPosition{i, m}, PhysicalSize{400u + static_cast<unsigned>(i), 300});
        track_popout_window_event(*app_, label, WindowEventKind::moved);
      });
    }
  }
  // Lets the workers' opens and the posted moves finish; the answers and the store are complete
  // only after this.
  backend_.run_until_idle();

  for (const auto& reply : replies) EXPECT_EQ(reply->outcome().ok, true) << reply->outcome().value.dump();
  // What ends up on the disk, once the queued saves are written.
  auto text = store_text();
  ASSERT_TRUE(text);
  Json store = Json::parse(*text);
  // 4 moved and 12 opened pop-outs make 16 records. If a save were based on an outdated read, a
  // record would be missing here.
  ASSERT_EQ(store.size(), static_cast<std::size_t>(kMoving + kOpening)) << store.dump();
  for (int i = 0; i < kOpening; ++i) {
    EXPECT_EQ(store["o" + std::to_string(i)]["path"], "/terminal/popout?i=" + std::to_string(i));
    EXPECT_TRUE(backend_.window("popout-o" + std::to_string(i)));
  }
  for (int m = 0; m < kMoving; ++m) {
    const Json& r = store["m" + std::to_string(m)];
    // The last round has i = 11, so the final record must hold x = 11 and width 411; an older
    // value would mean that a later move was overwritten.
    EXPECT_EQ(r["x"], kOpening - 1.0);
    EXPECT_EQ(r["y"], static_cast<double>(m));
    EXPECT_EQ(r["w"], 400.0 + kOpening - 1);
  }
}

TEST_F(PopoutCommands, ConcurrentOpensOfOneKeyGetOneWindow) {
  std::vector<std::shared_ptr<CapturingReply>> replies;
  for (int i = 0; i < 6; ++i) {
    auto reply = std::make_shared<CapturingReply>();
    replies.push_back(reply);
    // The six calls are identical, so whichever is saved last leaves the same record, and only the
    // window creation can differ between them.
    handle_command(*app_, make_call("open_popout", Json{{"key", "same"}, {"path", "/terminal/popout"}, {"title", "S"}}),
                   Answer(reply));
  }
  backend_.run_until_idle();
  // Each call gets its own answer; a call that lost the race for the label
  // answers the platform's text.
  int succeeded = 0;
  for (const auto& reply : replies) {
    auto outcome = reply->outcome();
    // Success is not required of each call, but an answer is, and exactly one.
    EXPECT_EQ(outcome.answers, 1);
    if (outcome.ok) {
      ++succeeded;
    } else {
      EXPECT_EQ(outcome.value, "a window with label `popout-same` already exists");
    }
  }
  EXPECT_GE(succeeded, 1);
  // Exactly one creation succeeded; every other creation lost the race.
  EXPECT_EQ(requests("create").size(), 1u /* main */ + 1u + static_cast<std::size_t>(6 - succeeded));
  EXPECT_TRUE(backend_.window("popout-same"));
  EXPECT_EQ(store_text(), R"({"same":{"h":380.0,"path":"/terminal/popout","title":"S","w":520.0}})");
}

}  // namespace
}  // namespace zorvan::testing
