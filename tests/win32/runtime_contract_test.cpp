// What the runtime allows and the shell keeps to: no nested message loop or
// modal box inside one of the runtime's handlers, dialogs shown from the
// loop on the event's deferral, a window whose web view takes seconds that
// stays usable meanwhile, and the runtime told where each window is and when
// it has the focus. The stand-in's own strictness is checked first: it is
// only worth what it forbids.
#include "platform/win32/com_callback.h"
#include "windows_fixture.h"

namespace zorvan::testing {
namespace {

using namespace std::chrono_literals;

// A handler that runs a message loop of its own waits for the runtime's next
// completion in vain: the runtime delivers nothing while one of its handlers
// is on the stack. The stand-in holds the completion back too, and says so.
TEST(StandInRuntime, HoldsBackACompletionDueWhileAHandlerRunsAndRecordsIt) {
  Runtime runtime;
  bool second_done = false, second_inside = false, first_done = false;
  auto second = win32::Callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                                ICoreWebView2Environment*>::make([&](HRESULT, ICoreWebView2Environment*) {
    second_done = true;
    return S_OK;
  });
  auto first = win32::Callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                               IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                               ICoreWebView2Environment*>::make([&](HRESULT, ICoreWebView2Environment*) {
    // A nested loop inside the handler, waiting for another completion.
    EXPECT_EQ(runtime.create_environment(L"C:\\other", second.get()), S_OK);
    (void)pump_until([&] { return second_done; }, 500ms);
    second_inside = second_done;
    first_done = true;
    return S_OK;
  });
  ASSERT_EQ(runtime.create_environment(L"C:\\profile", first.get()), S_OK);
  ASSERT_TRUE(pump_until([&] { return first_done; }));
  EXPECT_FALSE(second_inside) << "a completion was delivered inside a handler";
  ASSERT_EQ(runtime.reentrant_deliveries.size(), 1u);
  EXPECT_NE(runtime.reentrant_deliveries[0].find("environment creation"), std::string::npos);
  // Once the handler has returned, it comes.
  EXPECT_TRUE(pump_until([&] { return second_done; }));
}

// A page's call that opens a window is answered once the window's web view
// is ready, which the runtime may take seconds for; meanwhile the loop and
// every other window go on, and the runtime is never waited for inside its
// own event.
TEST_F(WindowsWithRuntime, ACallThatOpensAWindowIsAnsweredWhenItIsReadyWithoutWaitingInsideTheRuntime) {
  FakeView* main = open("main");
  ASSERT_NE(main, nullptr);
  runtime.controller_delay_ms = 1500;
  std::optional<bool> in_handler;
  sink.runs = [&](const CommandCall& call, std::shared_ptr<Reply> reply) {
    in_handler = runtime.in_handler();
    if (call.command == "get_app_icon") return reply->resolve(Json("light"));
    windows->create_async(options("popout-slow", site("/terminal/popout/slow")), [reply](Status made) {
      if (made) {
        reply->resolve(Json(nullptr));
      } else {
        reply->reject(Json(made.error()));
      }
    });
  };
  main->post_from_page(call_json(1, "d", "open_popout"));
  ASSERT_TRUE(pump_until([&] { return windows->exists("popout-slow"); }));
  ASSERT_TRUE(in_handler.has_value());
  EXPECT_FALSE(*in_handler) << "a page's call ran inside the runtime's event";
  HWND slow = windows->handle_of("popout-slow");
  EXPECT_TRUE(IsWindowVisible(slow)) << "on screen while its web view comes";
  EXPECT_TRUE(windows->navigate("popout-slow", site("/terminal/popout/later")));

  // Meanwhile the main window's calls are answered, and the first is not.
  main->post_from_page(call_json(2, "d"));
  ASSERT_TRUE(pump_until([&] { return main->posted.size() == 1; }));
  EXPECT_EQ(Json::parse(to_utf8(main->posted[0]))["id"], 2);
  EXPECT_EQ(runtime.view_for(slow), nullptr);

  ASSERT_TRUE(pump_until([&] { return main->posted.size() == 2; }, 20000ms));
  const Json answer = Json::parse(to_utf8(main->posted[1]));
  EXPECT_EQ(answer["id"], 1);
  EXPECT_EQ(answer["ok"], true);
  FakeView* view = runtime.view_for(slow);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->navigations, std::vector<std::wstring>{wsite("/terminal/popout/later")})
      << "the page asked for while it came, and only that";
}

// The exchange's alert and confirm are shown from the loop, never inside
// the runtime's event: the page waits on the deferral meanwhile, and the
// box's own modal loop runs none of the loop's closures.
TEST_F(WindowsWithRuntime, TheExchangesDialogsAreShownFromTheLoopOnTheEventsDeferral) {
  // The box a window's dialogs are shown in is the one set when it was made.
  ScriptDialogBox current;
  windows->set_script_dialog_box([&](HWND owner, const std::wstring& text, const std::wstring& caption, UINT type) {
    return current(owner, text, caption, type);
  });
  FakeView* view = open("main");
  ASSERT_NE(view, nullptr);
  const struct {
    const char* what;
    COREWEBVIEW2_SCRIPT_DIALOG_KIND kind;
    int chosen;
    bool accepted;
  } cases[] = {
      {"alert", COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT, IDOK, true},
      {"confirm, OK", COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM, IDOK, true},
      {"confirm, Cancel", COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM, IDCANCEL, false},
      {"leave page, stay", COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD, IDCANCEL, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bool box_open = false, closure_ran = false, ran_in_box = false;
    std::optional<bool> box_in_handler;
    std::wstring title;
    current = [&](HWND owner, const std::wstring&, const std::wstring& caption, UINT) {
      box_in_handler = runtime.in_handler();
      EXPECT_EQ(owner, windows->handle_of("main"));
      title = caption;
      box_open = true;
      EXPECT_TRUE(loop.post([&] {
        closure_ran = true;
        ran_in_box = box_open;
      }));
      settle();  // the box's own modal loop
      box_open = false;
      return c.chosen;
    };
    auto dialog = view->script_dialog(wsite("/terminal"), c.kind);
    EXPECT_TRUE(dialog->deferred);
    EXPECT_FALSE(dialog->completed) << "the box waits for the end of the event";
    ASSERT_TRUE(pump_until([&] { return dialog->completed && closure_ran; }));
    ASSERT_TRUE(box_in_handler.has_value());
    EXPECT_FALSE(*box_in_handler) << "the box was shown inside the runtime's event";
    EXPECT_FALSE(ran_in_box) << "a posted closure ran inside the box's modal loop";
    EXPECT_EQ(dialog->accepted, c.accepted);
    EXPECT_EQ(win32::to_utf8(title), std::string(site_origin()).substr(std::string("https://").size()));
  }
}

// The runtime is told when its window moves (drop-down lists open where the
// window is) and when the window is activated or takes the focus (the
// trader's keys reach the page after Alt+Tab); it paints the terminal's dark
// background until the page has; and the end of the session runs what must
// last, once.
TEST_F(WindowsWithRuntime, TheRuntimeHearsOfMovesAndFocusAndTheSessionsEndRunsItsWorkOnce) {
  int session_ends = 0;
  windows->set_session_end([&] { ++session_ends; });
  FakeView* main = open("main");
  FakeView* other = open("popout-b");
  ASSERT_TRUE(main && other);
  HWND hwnd = windows->handle_of("main");
  FakeController* controller = runtime.controller_for(hwnd);
  ASSERT_NE(controller, nullptr);
  ASSERT_TRUE(controller->background.has_value());
  EXPECT_EQ(controller->background->A, 255);
  EXPECT_LT(controller->background->R + controller->background->G + controller->background->B, 3 * 64)
      << "a dark background, not white";

  const struct {
    const char* what;
    UINT message;
    WPARAM wparam;
    int notices, focus;  // what the runtime is told
  } cases[] = {
      {"moved", WM_MOVE, 0, 1, 0},
      {"being moved", WM_MOVING, 0, 1, 0},
      {"activated", WM_ACTIVATE, WA_ACTIVE, 0, 1},
      {"activated by a click", WM_ACTIVATE, WA_CLICKACTIVE, 0, 1},
      {"deactivated", WM_ACTIVATE, WA_INACTIVE, 0, 0},
      {"given the focus", WM_SETFOCUS, 0, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RECT r{};
    GetWindowRect(hwnd, &r);
    const int notices = controller->position_notices, focus = controller->focus_moves;
    SendMessageW(hwnd, c.message, c.wparam, c.message == WM_MOVING ? reinterpret_cast<LPARAM>(&r) : 0);
    EXPECT_EQ(controller->position_notices - notices, c.notices);
    EXPECT_EQ(controller->focus_moves - focus, c.focus);
  }
  // A real move of the window tells the runtime too.
  const int before = controller->position_notices;
  SetWindowPos(hwnd, nullptr, 40, 50, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_GT(controller->position_notices, before);

  SendMessageW(hwnd, WM_ENDSESSION, FALSE, 0);
  EXPECT_EQ(session_ends, 0) << "a session that goes on";
  SendMessageW(hwnd, WM_ENDSESSION, TRUE, 0);
  SendMessageW(windows->handle_of("popout-b"), WM_ENDSESSION, TRUE, 0);
  EXPECT_EQ(session_ends, 1);
}

// A window closed while its web view is still being made (a first start
// makes the profile for seconds) is made and gone: creation answers without
// a failure, and the run hears the window went.
TEST_F(WindowsWithRuntime, AWindowClosedWhileItsWebViewIsHeldIsGoneAndReportedClosed) {
  runtime.controller_delay_ms = 1000;
  std::optional<Status> made;
  windows->create_async(options("main"), [&](Status status) { made = std::move(status); });
  HWND hwnd = windows->handle_of("main");
  ASSERT_NE(hwnd, nullptr);
  settle();
  EXPECT_FALSE(made.has_value()) << "held by the runtime";
  SendMessageW(hwnd, WM_CLOSE, 0, 0);
  ASSERT_TRUE(pump_until([&] { return made.has_value(); }));
  EXPECT_TRUE(*made) << made->error();
  EXPECT_EQ(sink.closed, std::vector<std::string>{"main"});
  EXPECT_TRUE(windows->labels().empty());
  // The controller that comes later is closed, never given a window.
  ASSERT_TRUE(pump_until([&] { return !runtime.controllers.empty(); }, 20000ms));
  EXPECT_TRUE(runtime.controllers.back()->closed);
}

// When the page's process dies, the runtime shows its own error page by a
// navigation of its own; the shell's crash page comes after it, names the
// page that died (not the runtime's error page) and loads it again once.
TEST_F(WindowsWithRuntime, APageWhoseProcessDiedGetsTheCrashPageOverTheRuntimesOwnAndComesBack) {
  FakeView* view = open("main", site("/terminal"));
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(view->navigations.size(), 1u);
  view->process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
  EXPECT_EQ(view->source, FakeView::RUNTIME_ERROR_PAGE);
  ASSERT_TRUE(pump_until([&] { return view->navigations.size() == 2; }));
  EXPECT_EQ(view->navigations[1].rfind(L"html:", 0), 0u);
  EXPECT_NE(view->navigations[1].find(wsite("/terminal")), std::wstring::npos) << "names the page that died";
  EXPECT_EQ(view->navigations[1].find(L"chrome-error"), std::wstring::npos);
  view->load(L"about:blank");  // the crash page's document
  ASSERT_TRUE(pump_until([&] { return view->navigations.size() == 3; }, CRASH_RELOAD_PAUSE + 5000ms));
  EXPECT_EQ(view->navigations[2], wsite("/terminal"));
}

}  // namespace
}  // namespace zorvan::testing
