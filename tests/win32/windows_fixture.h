// The shell's window service in-process with the stand-in WebView2 runtime
// beneath it: what the tests of its wiring share.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "browser/behaviour.h"
#include "config.h"
#include "platform/win32/bridge/bridge_message.h"
#include "platform/win32/core/text.h"
#include "platform/win32/message_loop.h"
#include "platform/win32/windows/webview_windows.h"
#include "webview2_double.h"

namespace zorvan::testing {

using namespace std::chrono_literals;
using win32::to_utf8;
using win32::to_wide;

// Runs the thread's messages (and so the loop's posted closures) until pred
// holds or the time is up; answers pred.
template <class Pred>
bool pump_until(Pred pred, std::chrono::milliseconds limit = 3000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  MSG msg;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    Sleep(1);
  }
  return true;
}
inline void settle(std::chrono::milliseconds span = 80ms) {
  const auto end = std::chrono::steady_clock::now() + span;
  (void)pump_until([&] { return std::chrono::steady_clock::now() > end; }, span + 1000ms);
}

struct Event {
  std::string label;
  WindowEventKind kind;
};

struct Call {
  CommandCall call;
  std::shared_ptr<Reply> reply;
};

class Sink final : public PlatformSink {
 public:
  void window_event(const std::string& label, WindowEventKind kind) override { events.push_back({label, kind}); }
  void window_closed(const std::string& label) override { closed.push_back(label); }
  void command(CommandCall call, std::shared_ptr<Reply> reply) override {
    if (runs) return runs(call, reply);
    calls.push_back({std::move(call), std::move(reply)});
  }
  // Runs each call as it comes, in place of keeping it.
  std::function<void(const CommandCall&, std::shared_ptr<Reply>)> runs;
  void hand_over(HandOver) override {}
  int count(WindowEventKind kind) const {
    int n = 0;
    for (const auto& e : events) n += e.kind == kind ? 1 : 0;
    return n;
  }
  std::vector<Event> events;
  std::vector<std::string> closed;
  std::vector<Call> calls;
};

inline std::string site(const std::string& path) { return std::string(site_origin()) + path; }
inline std::wstring wsite(const std::string& path) { return to_wide(site(path)); }

// A bridge call as the page's script posts it.
inline std::wstring call_json(int id, const std::string& doc, const std::string& command = "get_app_icon") {
  return to_wide(
      Json{{"zorvan", true}, {"id", id}, {"doc", doc}, {"command", Json(command).dump()}, {"args", "{}"}}.dump());
}

// The shell's window service with the stand-in runtime beneath it.
class WindowsWithRuntime : public ::testing::Test {
 protected:
  void SetUp() override {
    auto built = build_config();
    ASSERT_TRUE(built) << built.error();
    config = std::move(*built);
    make_service();
  }
  void make_service() {
    windows = std::make_unique<WebViewWindows>(
        loop, config, std::filesystem::path(L"C:\\profile"),
        [this](PCWSTR folder, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
          return runtime.create_environment(folder, done);
        });
    windows->set_sink(&sink);
    windows->set_external_opener([this](const std::wstring& uri) { opened.push_back(uri); });
  }
  void TearDown() override {
    windows.reset();
    settle();  // answers posted by windows that went with the service
    EXPECT_TRUE(runtime.unbalanced().empty()) << ::testing::PrintToString(runtime.unbalanced());
    EXPECT_TRUE(runtime.leaked_handlers().empty()) << ::testing::PrintToString(runtime.leaked_handlers());
    EXPECT_TRUE(runtime.off_thread_calls.empty()) << ::testing::PrintToString(runtime.off_thread_calls);
    EXPECT_TRUE(runtime.reentrant_deliveries.empty()) << ::testing::PrintToString(runtime.reentrant_deliveries);
    EXPECT_TRUE(runtime.profile_conflicts.empty()) << ::testing::PrintToString(runtime.profile_conflicts);
  }
  // Creates the window and waits (bounded) until creation has answered.
  Status create(const WindowOptions& o) {
    std::optional<Status> made;
    windows->create_async(o, [&made](Status status) { made = std::move(status); });
    if (!pump_until([&] { return made.has_value(); }, 20000ms)) return fail("creation never answered");
    return *made;
  }
  static WindowOptions options(const std::string& label, const std::string& url = site("/terminal")) {
    WindowOptions o;
    o.label = label;
    o.url = url;
    o.title = "Zorvan Exchange";
    o.user_agent = "Mozilla/5.0 ZorvanDesktop/test";
    o.size = {400, 300};
    return o;
  }
  // Creates the window and answers its view, now showing its address.
  FakeView* open(const std::string& label, const std::string& url = site("/terminal")) {
    auto created = create(options(label, url));
    EXPECT_TRUE(created) << created.error();
    FakeView* view = runtime.view_for(windows->handle_of(label));
    if (view != nullptr) view->load(to_wide(url));
    return view;
  }

  Runtime runtime;  // outlives the service, as the system's runtime would
  Win32EventLoop loop;
  Config config;
  Sink sink;
  std::vector<std::wstring> opened;
  std::unique_ptr<WebViewWindows> windows;
};

}  // namespace zorvan::testing
