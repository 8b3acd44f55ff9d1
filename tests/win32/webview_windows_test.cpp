// The window service in-process against the stand-in WebView2 runtime: the
// wiring of windows, web views, the command bridge and the browser
// behaviour, as the shell drives the runtime's objects and answers their
// events.
#include "windows_fixture.h"

namespace zorvan::testing {
namespace {

using namespace std::chrono_literals;

// ---------------------------------------------------------------- the main path

TEST_F(WindowsWithRuntime, AWindowGetsItsWebViewSetUpBeforeItsFirstPageAndAnswersCallsFromAnyThread) {
  auto created = create(options("main"));
  ASSERT_TRUE(created) << created.error();
  HWND hwnd = windows->handle_of("main");
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(runtime.user_data_folders, std::vector<std::wstring>{L"C:\\profile"});
  FakeController* controller = runtime.controller_for(hwnd);
  ASSERT_NE(controller, nullptr);
  RECT client{};
  GetClientRect(hwnd, &client);
  EXPECT_EQ(controller->bounds.right - controller->bounds.left, client.right - client.left);
  EXPECT_EQ(controller->bounds.bottom - controller->bounds.top, client.bottom - client.top);
  FakeView& view = controller->view;
  EXPECT_EQ(view.settings.user_agent, L"Mozilla/5.0 ZorvanDesktop/test");
  EXPECT_FALSE(view.settings.default_script_dialogs);
  ASSERT_EQ(view.scripts.size(), 1u);
  EXPECT_NE(view.scripts[0].find(L"chrome.webview"), std::wstring::npos);
  EXPECT_EQ(view.navigations, std::vector<std::wstring>{wsite("/terminal")});
  EXPECT_EQ(view.filters.size(), 1u);

  view.load(wsite("/terminal"));
  view.post_from_page(call_json(7, "d1"));
  EXPECT_TRUE(sink.calls.empty()) << "a call runs once the runtime's event is over";
  ASSERT_TRUE(pump_until([&] { return sink.calls.size() == 1; }));
  EXPECT_EQ(sink.calls[0].call.command, "get_app_icon");
  EXPECT_EQ(sink.calls[0].call.window_label, "main");
  EXPECT_EQ(sink.calls[0].call.page_url, site("/terminal"));
  // Answered from a worker, as commands are: the runtime hears it on the loop.
  std::thread([reply = sink.calls[0].reply] { reply->resolve(Json("icon")); }).join();
  ASSERT_TRUE(pump_until([&] { return !view.posted.empty(); }));
  EXPECT_EQ(Json::parse(to_utf8(view.posted[0])),
            (Json{{"zorvanReply", true}, {"id", 7}, {"doc", "d1"}, {"ok", true}, {"value", "icon"}}));
}

// ---------------------------------------------------------------- the bridge per frame and document

TEST_F(WindowsWithRuntime, AnAnswerReachesOnlyTheDocumentThatMadeTheCall) {
  enum class From { top, frame, nested };
  enum class Meanwhile { nothing, top_navigates, frame_navigates, frame_goes };
  const struct {
    const char* what;
    From from;
    Meanwhile meanwhile;
    bool delivered;
  } cases[] = {
      {"top document, still there", From::top, Meanwhile::nothing, true},
      {"top document, replaced by the next one", From::top, Meanwhile::top_navigates, false},
      {"top document, a frame navigates", From::top, Meanwhile::frame_navigates, true},
      {"frame, still there", From::frame, Meanwhile::nothing, true},
      {"frame, its document replaced", From::frame, Meanwhile::frame_navigates, false},
      {"frame, gone", From::frame, Meanwhile::frame_goes, false},
      {"frame, the top document replaced", From::frame, Meanwhile::top_navigates, false},
      {"frame in a frame, still there", From::nested, Meanwhile::nothing, true},
      {"frame in a frame, its parent's document replaced", From::nested, Meanwhile::frame_goes, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string label = "popout-" + std::to_string(++n);
    FakeView* view = open(label);
    ASSERT_NE(view, nullptr);
    FakeFrame* frame = view->add_frame(wsite("/widget"));
    FakeFrame* nested = frame->add_child(wsite("/widget/inner"));
    sink.calls.clear();
    switch (c.from) {
      case From::top:
        view->post_from_page(call_json(1, "doc"));
        break;
      case From::frame:
        frame->post_from_page(call_json(1, "doc"));
        break;
      case From::nested:
        nested->post_from_page(call_json(1, "doc"));
        break;
    }
    ASSERT_TRUE(pump_until([&] { return sink.calls.size() == 1; })) << "every frame, however deep, has the bridge";
    const std::string expected_page = c.from == From::top     ? site("/terminal")
                                      : c.from == From::frame ? site("/widget")
                                                              : site("/widget/inner");
    EXPECT_EQ(sink.calls[0].call.page_url, expected_page);
    switch (c.meanwhile) {
      case Meanwhile::nothing:
        break;
      case Meanwhile::top_navigates:
        view->load(L"https://other.example/");
        break;
      case Meanwhile::frame_navigates:
        frame->load(L"https://ads.example/");
        break;
      case Meanwhile::frame_goes:
        nested->destroy();
        frame->destroy();
        break;
    }
    sink.calls[0].reply->resolve(Json::array({"popout-a", "C:\\secret\\path"}));
    settle();
    const auto& target = c.from == From::top ? view->posted : c.from == From::frame ? frame->posted : nested->posted;
    EXPECT_EQ(target.size(), c.delivered ? 1u : 0u);
    // Never to any other document.
    const std::size_t elsewhere = view->posted.size() + frame->posted.size() + nested->posted.size() - target.size();
    EXPECT_EQ(elsewhere, 0u);
  }
}

// ---------------------------------------------------------------- zorvan: links and new windows

// The runtime names the origin that asked, and for a sandboxed frame that is
// the origin of the page that made it (a frame the exchange serves for news,
// chat or an advert reports the exchange's address): only the top document
// of one of our pages may hand a zorvan: link to the desktop.
TEST_F(WindowsWithRuntime, ZorvanLinksReachTheDesktopOnlyFromTheTopDocumentOfOurPagesOnTheUsersGesture) {
  const std::wstring link = L"zorvan://auth?code=1";
  enum class From { top, site_frame, other_frame };
  const struct {
    const char* what;
    std::string page;  // the top document
    From from;
    bool user;
    bool opened;
  } cases[] = {
      {"the exchange, clicked", site("/terminal"), From::top, true, true},
      {"the shell's own page, clicked", std::string(LOCAL_ORIGIN) + "/", From::top, true, true},
      {"the exchange, by script", site("/terminal"), From::top, false, false},
      {"a sandboxed frame the exchange serves, clicked", site("/terminal"), From::site_frame, true, false},
      {"an advert's frame, clicked", site("/terminal"), From::other_frame, true, false},
      {"another site's page, clicked", "https://evil.example/", From::top, true, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeView* view = open("popout-" + std::to_string(++n), c.page);
    ASSERT_NE(view, nullptr);
    FakeFrame* frame = c.from == From::site_frame    ? view->add_frame(wsite("/terminal/news"))
                       : c.from == From::other_frame ? view->add_frame(L"https://ads.example/banner")
                                                     : nullptr;
    opened.clear();
    const bool cancelled =
        frame != nullptr ? frame->launch_external(link, c.user) : view->launch_external(link, c.user);
    EXPECT_TRUE(cancelled) << "the runtime never hands it over itself";
    EXPECT_EQ(opened.size(), c.opened ? 1u : 0u);
    opened.clear();
    const std::wstring asking = frame != nullptr ? frame->source : to_wide(c.page);
    EXPECT_TRUE(view->new_window(link, asking, c.user, frame != nullptr));
    EXPECT_EQ(opened.size(), c.opened ? 1u : 0u) << "asked for in a new window";
  }
  // Mail goes to the desktop on the user's gesture, without attachments.
  FakeView* view = open("main");
  ASSERT_NE(view, nullptr);
  opened.clear();
  EXPECT_TRUE(view->launch_external(L"mailto:desk@zorvan.example?attach=C:%5Ckeys.txt&subject=hi", true));
  EXPECT_EQ(opened, std::vector<std::wstring>{L"mailto:desk@zorvan.example?subject=hi"});
  opened.clear();
  EXPECT_TRUE(view->launch_external(L"mailto:desk@zorvan.example", false));
  EXPECT_TRUE(opened.empty());
  // Other schemes are the runtime's business.
  EXPECT_FALSE(view->launch_external(L"msteams:/l/chat", true));
}

TEST_F(WindowsWithRuntime, PagesOfOtherSitesGetNoDialogsCredentialBoxesOrPermissions) {
  int boxes = 0;
  windows->set_script_dialog_box([&](HWND, const std::wstring&, const std::wstring&, UINT) {
    ++boxes;
    return IDOK;
  });
  FakeView* view = open("main");
  ASSERT_NE(view, nullptr);
  const struct {
    const char* what;
    COREWEBVIEW2_SCRIPT_DIALOG_KIND kind;
  } dialogs[] = {
      {"alert", COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT},
      {"confirm", COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM},
      {"prompt", COREWEBVIEW2_SCRIPT_DIALOG_KIND_PROMPT},
      {"leave page", COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD},
  };

  for (const auto& d : dialogs) {
    // Not shown, so not accepted: a confirm answers false, a leave-page box stays.
    EXPECT_FALSE(view->script_dialog(L"https://ads.example/frame", d.kind)->accepted) << d.what;
  }
  // A prompt has no box of the shell's, even for the exchange.
  EXPECT_FALSE(view->script_dialog(wsite("/terminal"), COREWEBVIEW2_SCRIPT_DIALOG_KIND_PROMPT)->accepted);
  settle();
  EXPECT_EQ(boxes, 0);

  EXPECT_TRUE(view->basic_authentication(L"https://intranet.example/login"));
  EXPECT_TRUE(view->basic_authentication(L"http://app.zorvan.example.evil.test/"));
  EXPECT_FALSE(view->basic_authentication(wsite("/api")));

  const struct {
    const char* what;
    std::wstring uri;
    COREWEBVIEW2_PERMISSION_KIND kind;
    COREWEBVIEW2_PERMISSION_STATE state;
  } permissions[] = {
      {"the exchange's notifications", wsite("/terminal"), COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS,
       COREWEBVIEW2_PERMISSION_STATE_ALLOW},
      {"another site's notifications", L"https://ads.example/", COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS,
       COREWEBVIEW2_PERMISSION_STATE_DENY},
      {"the exchange's camera", wsite("/terminal"), COREWEBVIEW2_PERMISSION_KIND_CAMERA,
       COREWEBVIEW2_PERMISSION_STATE_DENY},
      {"the exchange's clipboard", wsite("/terminal"), COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ,
       COREWEBVIEW2_PERMISSION_STATE_DENY},
  };
  for (const auto& p : permissions) EXPECT_EQ(view->permission(p.uri, p.kind), p.state) << p.what;

  // New windows: handled every time (the runtime opens none of its own).
  opened.clear();
  EXPECT_TRUE(view->new_window(L"https://news.example/story", wsite("/terminal"), true));
  EXPECT_EQ(opened, std::vector<std::wstring>{L"https://news.example/story"});
  opened.clear();
  EXPECT_TRUE(view->new_window(L"https://news.example/story", wsite("/terminal"), false));
  EXPECT_TRUE(opened.empty()) << "nothing opens without the user's gesture";
  EXPECT_TRUE(view->new_window(wsite("/help"), wsite("/terminal"), true));
  ASSERT_TRUE(pump_until([&] { return windows->labels().size() == 2; }));
  EXPECT_TRUE(opened.empty()) << "the exchange's pages open in a window of the shell";
}

// ---------------------------------------------------------------- downloads

// The save dialog runs a modal loop of its own. While it is open, nothing
// the loop holds runs: neither a closure posted meanwhile nor a page's call,
// which both run once the user has chosen, and the call's answer still goes
// only to the document that made it.
TEST_F(WindowsWithRuntime, TheSaveDialogsModalLoopRunsNoClosureAndNoPageCallUntilItCloses) {
  const struct {
    const char* what;
    std::optional<std::wstring> chosen;
  } cases[] = {
      {"a file chosen", std::wstring(L"C:\\Users\\trader\\statement.csv")},
      {"the dialog cancelled", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeView* view = nullptr;
    bool dialog_open = false, closure_ran = false, ran_in_dialog = false;
    std::size_t calls_in_dialog = 0;
    std::wstring proposed;
    windows->set_save_dialog([&](HWND owner, const std::filesystem::path& path) {
      dialog_open = true;
      proposed = path.wstring();
      EXPECT_EQ(owner, windows->handle_of("main"));
      EXPECT_TRUE(loop.post([&] {
        closure_ran = true;
        ran_in_dialog = dialog_open;
      }));
      view->post_from_page(call_json(3, "d1"));
      view->load(wsite("/next"));  // the calling document goes meanwhile
      // What a dialog's modal loop does: every message of the thread is
      // dispatched while it is open.
      settle();
      calls_in_dialog = sink.calls.size();
      dialog_open = false;
      return c.chosen;
    });
    view = open("main");
    ASSERT_NE(view, nullptr);
    sink.calls.clear();

    auto download = view->download(wsite("/files/statement.csv"), L"C:\\Downloads\\. statement.csv");
    EXPECT_TRUE(download->deferred);
    EXPECT_TRUE(download->handled) << "the runtime's own download panel would show beside the dialog";
    EXPECT_FALSE(download->completed) << "the dialog waits for the end of the event";
    ASSERT_TRUE(pump_until([&] { return download->completed && closure_ran && sink.calls.size() == 1; }));
    EXPECT_FALSE(ran_in_dialog) << "a posted closure ran inside the dialog's modal loop";
    EXPECT_EQ(calls_in_dialog, 0u) << "a page's call ran inside the dialog's modal loop";
    EXPECT_EQ(proposed, L"C:\\Downloads\\statement.csv") << "the runtime's folder, the name cleaned";
    EXPECT_EQ(download->cancelled, !c.chosen.has_value());
    EXPECT_EQ(download->result_path, c.chosen.value_or(L""));

    // The call is answered, but its document is gone: the next hears nothing.
    sink.calls[0].reply->resolve(Json("icon"));
    settle();
    EXPECT_TRUE(view->posted.empty()) << to_utf8(view->posted.front());

    sink.calls.clear();
    ASSERT_TRUE(windows->destroy("main"));
    ASSERT_TRUE(pump_until([&] { return windows->labels().empty(); }));
  }
}

// ---------------------------------------------------------------- creation failing

TEST_F(WindowsWithRuntime, AWebViewThatCannotComeUpFailsTheCreationAndLeavesNoWindow) {
  enum class Fault { controller, bridge_script, user_agent, resource_filter, first_navigation };
  const struct {
    const char* what;
    Fault fault;
  } cases[] = {
      {"the controller", Fault::controller},       {"the bridge script", Fault::bridge_script},
      {"the user agent", Fault::user_agent},       {"the shell's own pages", Fault::resource_filter},
      {"the first page", Fault::first_navigation},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    runtime.controller_result = c.fault == Fault::controller ? E_ACCESSDENIED : S_OK;
    // The view's faults are set as its controller is made.
    runtime.on_controller_made = [&](FakeController& made) {
      FakeView& v = made.view;
      v.script_result = c.fault == Fault::bridge_script ? E_OUTOFMEMORY : S_OK;
      v.settings.user_agent_result = c.fault == Fault::user_agent ? E_INVALIDARG : S_OK;
      v.filter_result = c.fault == Fault::resource_filter ? E_INVALIDARG : S_OK;
      v.navigate_result = c.fault == Fault::first_navigation ? E_INVALIDARG : S_OK;
    };
    sink.closed.clear();
    auto created = create(options("main"));
    ASSERT_FALSE(created);
    EXPECT_FALSE(created.error().empty());
    EXPECT_FALSE(windows->exists("main"));
    EXPECT_TRUE(windows->labels().empty());
    EXPECT_EQ(sink.closed, std::vector<std::string>{"main"}) << "the run ends with its last window, made or not";
    for (const auto& controller : runtime.controllers) EXPECT_TRUE(controller->closed);
  }
  // The runtime recovers: the next window comes up.
  runtime.controller_result = S_OK;
  runtime.on_controller_made = nullptr;
  EXPECT_TRUE(create(options("main")));
}

TEST_F(WindowsWithRuntime, AWindowClosedWhileItsWebViewIsMadeGetsNoneAndTheNextOfItsLabelGetsOne) {
  const struct {
    const char* what;
    bool by_user;  // the close button; else the shell's own destroy (close_popout)
  } cases[] = {{"closed by the user", true}, {"destroyed by the shell", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    runtime.before_controller_completes = [&](HWND parent) {
      runtime.before_controller_completes = nullptr;
      if (c.by_user) {
        SendMessageW(parent, WM_CLOSE, 0, 0);
      } else {
        EXPECT_TRUE(windows->destroy("popout-k"));
      }
    };
    // Made, then closed: the window is gone, which is no failure of its making.
    auto first = create(options("popout-k"));
    EXPECT_TRUE(first) << first.error();
    EXPECT_FALSE(windows->exists("popout-k"));
    EXPECT_EQ(sink.closed.back(), "popout-k");
    EXPECT_EQ(sink.count(WindowEventKind::close_requested), c.by_user ? 1 : 0) << "the user's close counts";
    sink.events.clear();
    ASSERT_FALSE(runtime.controllers.empty());
    FakeController* orphan = runtime.controllers.back().get();
    EXPECT_TRUE(orphan->closed) << "a controller whose window went is closed";

    // The same label again: one window, one live web view in it.
    ASSERT_TRUE(create(options("popout-k")));
    HWND hwnd = windows->handle_of("popout-k");
    int live = 0;
    for (const auto& controller : runtime.controllers) live += controller->closed ? 0 : 1;
    EXPECT_EQ(live, 1);
    ASSERT_NE(runtime.controller_for(hwnd), nullptr);
    EXPECT_FALSE(runtime.controller_for(hwnd)->closed);
    EXPECT_TRUE(windows->destroy("popout-k"));
  }
}

// ---------------------------------------------------------------- the browser process ending

TEST_F(WindowsWithRuntime, TheEndOfTheBrowserProcessBringsEveryWindowBackAtItsPage) {
  FakeView* main = open("main", site("/terminal"));
  FakeView* popout = open("popout-btc", site("/terminal/popout/btc"));
  ASSERT_TRUE(main && popout);
  HWND main_hwnd = windows->handle_of("main"), popout_hwnd = windows->handle_of("popout-btc");
  runtime.browser_process_exited();
  ASSERT_TRUE(pump_until([&] {
    return runtime.view_for(main_hwnd) != main && runtime.view_for(popout_hwnd) != popout &&
           runtime.view_for(main_hwnd) != nullptr && runtime.view_for(popout_hwnd) != nullptr &&
           !runtime.view_for(main_hwnd)->navigations.empty() && !runtime.view_for(popout_hwnd)->navigations.empty();
  }));
  EXPECT_EQ(runtime.environments.size(), 2u) << "a new environment for the new browser process";
  EXPECT_TRUE(runtime.controller_for(main_hwnd)->view.scripts.size() == 1u) << "the bridge again";
  EXPECT_EQ(windows->labels(), (std::vector<std::string>{"main", "popout-btc"}));
  for (auto [hwnd, page] :
       {std::pair{main_hwnd, wsite("/terminal")}, std::pair{popout_hwnd, wsite("/terminal/popout/btc")}}) {
    FakeView* view = runtime.view_for(hwnd);
    // The crash page first, naming the page; then, after the pause, the page.
    ASSERT_FALSE(view->navigations.empty());
    EXPECT_EQ(view->navigations[0].rfind(L"html:", 0), 0u);
    EXPECT_NE(view->navigations[0].find(page), std::wstring::npos);
    view->load(L"about:blank");  // the crash page's document
    ASSERT_TRUE(pump_until([&] { return view->navigations.size() == 2; }, CRASH_RELOAD_PAUSE + 3000ms));
    EXPECT_EQ(view->navigations[1], page);
  }
  // And windows made later work on the new environment.
  EXPECT_TRUE(create(options("popout-eth")));
}

// A runtime that cannot make the new browser process at once (being
// updated, say) leaves every window the trader had in place, and each asks
// again until its page is back.
TEST_F(WindowsWithRuntime, WindowsOutliveARuntimeThatCannotComeBackAtOnce) {
  FakeView* main = open("main", site("/terminal"));
  ASSERT_NE(main, nullptr);
  HWND hwnd = windows->handle_of("main");
  runtime.environment_result = E_FAIL;
  runtime.browser_process_exited();
  ASSERT_TRUE(pump_until([&] { return runtime.user_data_folders.size() >= 2; }));
  settle(300ms);
  EXPECT_TRUE(windows->exists("main")) << "the window stays";
  EXPECT_TRUE(sink.closed.empty());
  runtime.environment_result = S_OK;
  ASSERT_TRUE(pump_until(
      [&] {
        FakeView* view = runtime.view_for(hwnd);
        return view != nullptr && view != main && !view->navigations.empty();
      },
      30000ms));
  EXPECT_NE(runtime.view_for(hwnd)->navigations[0].find(wsite("/terminal")), std::wstring::npos);
}

// ---------------------------------------------------------------- geometry

TEST_F(WindowsWithRuntime, AMinimizedWindowReportsNoPlaceAndKeepsTheOneItHad) {
  WindowOptions o = options("popout-m");
  o.position = LogicalPoint{120, 140};
  ASSERT_TRUE(create(o));
  HWND hwnd = windows->handle_of("popout-m");
  settle();
  const auto before = windows->outer_position("popout-m");
  const auto size = windows->inner_size("popout-m");
  ASSERT_TRUE(before && size);
  sink.events.clear();
  ShowWindow(hwnd, SW_MINIMIZE);
  settle();
  EXPECT_TRUE(IsIconic(hwnd));
  EXPECT_EQ(sink.count(WindowEventKind::moved) + sink.count(WindowEventKind::resized), 0)
      << "where the system parks a minimized window is no place of the user's";
  ShowWindow(hwnd, SW_RESTORE);
  settle();
  const auto after = windows->outer_position("popout-m");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->x, before->x);
  EXPECT_EQ(after->y, before->y);
}

TEST_F(WindowsWithRuntime, AStormOfMovesAndResizesCostsOneReportPerWindowAndFrame) {
  WindowOptions o = options("popout-s");
  o.position = LogicalPoint{100, 100};
  ASSERT_TRUE(create(o));
  HWND hwnd = windows->handle_of("popout-s");
  // What the system does to a new window (mapping it, placing it) may come
  // late on a busy machine: the storm starts once the window is quiet.
  std::size_t seen = 0;
  ASSERT_TRUE(pump_until(
      [&] {
        const bool quiet = sink.events.size() == seen;
        seen = sink.events.size();
        if (quiet) settle(300ms);
        return quiet && sink.events.size() == seen;
      },
      30000ms));
  const struct {
    const char* what;
    bool moves;
    WindowEventKind reported;
  } cases[] = {{"moves", true, WindowEventKind::moved}, {"resizes in place", false, WindowEventKind::resized}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sink.events.clear();
    RECT r{};
    GetWindowRect(hwnd, &r);
    for (int i = 1; i <= 30; ++i) {
      if (c.moves) {
        SetWindowPos(hwnd, nullptr, r.left + i, r.top + i, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      } else {
        SetWindowPos(hwnd, nullptr, 0, 0, (r.right - r.left) + i, (r.bottom - r.top) + i,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      }
    }
    // No message was handled during the storm: it is one frame, so one
    // report, however long the machine takes to deliver it.
    ASSERT_TRUE(pump_until([&] { return !sink.events.empty(); }, 30000ms));
    settle(300ms);
    ASSERT_EQ(sink.events.size(), 1u);
    EXPECT_EQ(sink.events[0].label, "popout-s");
    EXPECT_EQ(sink.events[0].kind, c.reported);
  }
}

// The runtime takes a while to bring a web view up, and the window is on the
// screen meanwhile: a move or resize made then is reported once it is ready,
// and a window left alone reports nothing.
TEST_F(WindowsWithRuntime, AChangeMadeWhileTheWebViewComesUpIsReportedOnceTheWindowIsReady) {
  const struct {
    const char* what;
    int dx, dy, dw;  // what the user does meanwhile
    std::vector<WindowEventKind> reported;
  } cases[] = {
      {"moved", 120, 80, 0, {WindowEventKind::moved}},
      {"resized in place", 0, 0, 60, {WindowEventKind::resized}},
      {"left alone", 0, 0, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sink.events.clear();
    RECT before{};
    bool changed = false;
    runtime.before_controller_completes = [&](HWND parent) {
      if (changed) return;  // once, for the window's own controller
      changed = true;
      GetWindowRect(parent, &before);
      if (c.dx != 0 || c.dy != 0 || c.dw != 0) {
        SetWindowPos(parent, nullptr, before.left + c.dx, before.top + c.dy, before.right - before.left + c.dw,
                     before.bottom - before.top, SWP_NOZORDER | SWP_NOACTIVATE);
      }
    };
    WindowOptions o = options("popout-early");
    o.position = LogicalPoint{100, 100};
    ASSERT_TRUE(create(o));
    settle(200ms);
    std::vector<WindowEventKind> kinds;
    for (const auto& e : sink.events) {
      EXPECT_EQ(e.label, "popout-early");
      kinds.push_back(e.kind);
    }
    EXPECT_EQ(kinds, c.reported);
    auto where = windows->outer_position("popout-early");
    ASSERT_TRUE(where);
    EXPECT_EQ(where->x, before.left + c.dx);
    EXPECT_EQ(where->y, before.top + c.dy);
    runtime.before_controller_completes = nullptr;
    ASSERT_TRUE(windows->destroy("popout-early"));
  }
}

}  // namespace
}  // namespace zorvan::testing
