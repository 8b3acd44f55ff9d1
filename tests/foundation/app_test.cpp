/*
 * Exercises the application core on the in-memory backend: which page calls are let through, how
 * each call gets one answer, how window operations reach the event loop, and how the shell starts,
 * hands over, fails and ends. Most AppTest cases build an App on the fixture's backend, move it
 * into app_ and then drive the backend by delivering calls, closing windows or running it until
 * idle. The fail-fast cases run in a child process, because the code under test ends the process.
 */
#include "platform/app.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "config.h"
#include "platform/fail_fast.h"
#include "platform/memory/memory_backend.h"
#include "shell.h"

namespace zorvan {
namespace {

Config test_config() {
  auto config = make_config("https://exchange.zorvan.example", false, "");
  EXPECT_TRUE(config);
  return *config;
}

// Arguments are left as an empty object, so the outcome rests on command, window and page alone.
// With local false the page is judged by its address; the zorvan-app page in the table passes
// true.
CommandCall call_from(std::string command, std::string window, std::string url, bool local = false) {
  CommandCall call;
  call.command = std::move(command);
  call.window_label = std::move(window);
  call.page_url = std::move(url);
  call.local_page = local;
  call.args = Json::object();
  return call;
}

TEST(AccessPolicy, DecidesByWindowCommandAndCallingPage) {
  const Config config = test_config();
  struct Case {
    CommandCall call;
    bool allowed;
  } cases[] = {
      {call_from("get_app_icon", "main", "https://exchange.zorvan.example/terminal"), true},
      {call_from("get_app_icon", "main", "https://exchange.zorvan.example/"), true},
      {call_from("open_popout", "popout-chart-1", "https://exchange.zorvan.example/terminal/popout?x=1#f"), true},
      {call_from("list_popouts", "popout-", "https://exchange.zorvan.example/terminal"), true},
      {call_from("get_app_icon", "main", "zorvan-app://localhost/index.html", true), true},
      // Another origin, scheme, port or look-alike host: refused.
      {call_from("get_app_icon", "main", "https://evil.example/terminal"), false},
      {call_from("get_app_icon", "main", "http://exchange.zorvan.example/terminal"), false},
      {call_from("get_app_icon", "main", "https://exchange.zorvan.example:444/terminal"), false},
      {call_from("get_app_icon", "main", "https://exchange.zorvan.example.evil.com/"), false},
      {call_from("get_app_icon", "main", "null"), false},
      {call_from("get_app_icon", "main", ""), false},
      // Windows other than main and pop-outs.
      {call_from("get_app_icon", "popout", "https://exchange.zorvan.example/terminal"), false},
      {call_from("get_app_icon", "Main", "https://exchange.zorvan.example/terminal"), false},
      {call_from("get_app_icon", "mainx", "https://exchange.zorvan.example/terminal"), false},
      // Names outside the table, in any letter case.
      {call_from("Get_app_icon", "main", "https://exchange.zorvan.example/terminal"), false},
      {call_from("plugin:event|listen", "main", "https://exchange.zorvan.example/terminal"), false},
      {call_from("", "main", "https://exchange.zorvan.example/terminal"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(access_allows(config.access, c.call), c.allowed)
        << c.call.command << " from " << c.call.window_label << " at " << c.call.page_url;
  }
}

// A star matches any run of characters, the empty one included, and the pattern has to cover the
// whole label: "xpopout-a" and "main2" fail on their extra character. A star inside the label is
// plain text. In "*-x-*" the first star takes "a" and the second "b".
TEST(AccessPolicy, LabelPatterns) {
  EXPECT_TRUE(label_matches("popout-*", "popout-"));
  EXPECT_TRUE(label_matches("popout-*", "popout-a*b"));
  EXPECT_FALSE(label_matches("popout-*", "popou"));
  EXPECT_FALSE(label_matches("popout-*", "xpopout-a"));
  EXPECT_TRUE(label_matches("main", "main"));
  EXPECT_FALSE(label_matches("main", "main2"));
  EXPECT_TRUE(label_matches("*-x-*", "a-x-b"));
  EXPECT_FALSE(label_matches("*-x-*", "a-y-b"));
}

// Keeps the answers in the order they come, tagged "ok" or "err", so a test can see a surplus
// answer as well as a wrong one.
class RecordingReply final : public Reply {
 public:
  void resolve(const Json& value) override { answers.push_back({{"ok", value}}); }
  void reject(const Json& error) override { answers.push_back({{"err", error}}); }
  std::vector<Json> answers;
};

TEST(Answer, ExactlyOneAnswerEvenWhenDropped) {
  // Both Answer objects below share this reply, so two entries in total means one from each; a
  // late error that got through would make three.
  auto reply = std::make_shared<RecordingReply>();
  {
    Answer answer(reply);
    answer.ok(Json(1));
    answer.error("late");  // ignored: the call has its answer
  }
  {
    // Leaving the scope destroys the Answer, and that is what sends the error, so a page is not
    // left waiting for a handler that forgot to reply.
    Answer dropped(reply);  // never answered
  }
  ASSERT_EQ(reply->answers.size(), 2u);
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(reply->answers[0], (Json{{"ok", 1}}));
  EXPECT_TRUE(reply->answers[1].contains("err"));
}

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep test processes that run side by side out of each
    // other's folders.
    dir_ = std::filesystem::temp_directory_path() / ("zorvan-app-test-" + std::to_string(::getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so an aborted earlier run may have left a folder of the same name.
    std::filesystem::remove_all(dir_);
    backend_ = std::make_unique<MemoryBackend>(dir_);
  }
  // The App goes first because it was built on a reference to the backend, and the folder goes
  // last, when neither is left to use it.
  void TearDown() override {
    app_.reset();
    backend_.reset();
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
  std::unique_ptr<MemoryBackend> backend_;
  std::unique_ptr<App> app_;
};

TEST_F(AppTest, RefusedCallNeverReachesTheHandler) {
  bool reached = false;
  auto built = AppBuilder(*backend_)
                   .commands([&](App&, const CommandCall&, Answer a) {
                     reached = true;
                     a.ok(nullptr);
                   })
                   .build(test_config(), {"zorvan-exchange"}, "/");
  // Two checks in one: build did not fail, and it did not return the null App of a handed-over
  // launch.
  ASSERT_TRUE(built && *built);
  app_ = std::move(*built);
  auto reply = std::make_shared<RecordingReply>();
  // The refusal is already in the reply when this returns, without the loop having been run.
  backend_->deliver_call(call_from("get_app_icon", "main", "https://evil.example/"), reply);
  EXPECT_FALSE(reached);
  ASSERT_EQ(reply->answers.size(), 1u);
  EXPECT_EQ(reply->answers[0], (Json{{"err", "Command get_app_icon not allowed by ACL"}}));
}

TEST_F(AppTest, WindowOperationsFromAWorkerRunOnTheLoop) {
  auto built = AppBuilder(*backend_).build(test_config(), {"zorvan-exchange"}, "/");
  ASSERT_TRUE(built && *built);
  app_ = std::move(*built);
  std::thread::id created_on;
  Status outcome;
  // The task captures the locals by reference, so they have to stay alive until run_until_idle
  // below has finished it.
  app_->spawn([&] {
    WindowOptions options;
    options.label = "popout-a";
    outcome = app_->windows().create(options);
    created_on = std::this_thread::get_id();
  });
  // The worker's create gets its status only once the loop has done the work, so the loop is
  // driven here before any result is read.
  backend_->run_until_idle();
  EXPECT_TRUE(outcome);
  EXPECT_NE(created_on, std::this_thread::get_id());  // the task ran on a worker
  EXPECT_TRUE(backend_->window("popout-a").has_value());
  // The App was never run, so no main window was created and the worker's request is the first in
  // the log.
  EXPECT_EQ(backend_->log().front()["req"], "create");
}

// The memory backend's services behind a loop that takes posted work and
// drops it unrun, as a loop does that ends before it gets to it.
class EndingLoopBackend final : public Backend, EventLoop {
 public:
  explicit EndingLoopBackend(MemoryBackend& inner) : inner_(inner) {}
  Status init(const Config& config, PlatformSink& sink) override { return inner_.init(config, sink); }
  // The class is its own event loop. EventLoop is a private base, so callers reach it only through
  // this method.
  EventLoop& loop() override { return *this; }
  WindowService& windows() override { return inner_.windows(); }
  TaskPool& tasks() override { return inner_.tasks(); }
  DataDirs& dirs() override { return inner_.dirs(); }
  SingleInstanceService& single_instance() override { return inner_.single_instance(); }
  SchemeRegistrar& schemes() override { return inner_.schemes(); }

  // Saying false even on the test's own thread forces window operations to go through post instead
  // of running directly.
  bool on_loop_thread() const override { return false; }
  bool post(std::function<void()> fn) override {
    // Destroys the closure and everything it captured at once, while the result still says the
    // work was accepted. The waiting caller can therefore learn of the loss only from that
    // destruction, not from post's return value.
    fn = nullptr;
    return true;
  }
  int run() override { return -1; }
  void quit(int) override {}

 private:
  MemoryBackend& inner_;
};

TEST_F(AppTest, WindowOperationsDroppedByAnEndingLoopFailInsteadOfWaiting) {
  EndingLoopBackend ending(*backend_);
  auto built = AppBuilder(ending).build(test_config(), {"zorvan-exchange"}, "/");
  ASSERT_TRUE(built && *built);
  app_ = std::move(*built);
  WindowOptions options;
  options.label = "popout-a";
  auto created = app_->windows().create(options);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), "the event loop has ended");
  // Asked through the App and then directly on the memory backend, to show that no window was made
  // behind the reported error.
  EXPECT_FALSE(app_->windows().exists("popout-a"));
  EXPECT_FALSE(backend_->window("popout-a"));
}

TEST_F(AppTest, StartCreatesMainThenRunsSetupAndEndsWithTheLastWindow) {
  std::vector<std::string> seen;
  auto built = AppBuilder(*backend_)
                   .setup([&](App& app) {
                     seen.push_back(app.windows().exists("main") ? "setup with main" : "setup without main");
                     return ok();
                   })
                   .build(test_config(), {"zorvan-exchange"}, "/");
  ASSERT_TRUE(built && *built);
  app_ = std::move(*built);
  // The memory backend's run returns instead of blocking; -1 means that no exit status exists yet.
  EXPECT_EQ(app_->run(), -1);  // still running
  EXPECT_EQ(seen, std::vector<std::string>{"setup with main"});
  WindowOptions popout;
  popout.label = "popout-x";
  // Created directly on the backend, and still counted when deciding whether the last window has
  // closed.
  ASSERT_TRUE(backend_->create(popout));
  backend_->user_close("main");
  EXPECT_FALSE(backend_->ended());  // a pop-out keeps the shell running
  backend_->user_close("popout-x");
  EXPECT_TRUE(backend_->ended());
  EXPECT_EQ(backend_->exit_status(), 0);
}

TEST_F(AppTest, SecondLaunchHandsOverAndCreatesNothing) {
  // Has to be set before build, since build is where the claim is made and the hand-over follows.
  backend_->set_other_instance_running(true);
  bool setup_ran = false;
  auto built = shell_builder(*backend_)
                   .setup([&](App&) {
                     setup_ran = true;
                     return ok();
                   })
                   .build(test_config(), {"zorvan-exchange", "zorvan://x"}, "/home/u");
  ASSERT_TRUE(built);
  EXPECT_EQ(*built, nullptr);
  EXPECT_FALSE(setup_ran);
  auto log = backend_->log();
  // An assertion rather than an expectation, because the lines below index the log.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["req"], "claim");
  EXPECT_EQ(log[1], (Json{{"req", "hand_over"}, {"args", {"zorvan-exchange", "zorvan://x"}}, {"cwd", "/home/u"}}));
  EXPECT_TRUE(backend_->labels().empty());
}

TEST_F(AppTest, BuildFailureIsReported) {
  // A failed start comes back as an error with a message, unlike the hand-over case, which is a
  // success holding null.
  backend_->fail("init");
  auto built = shell_builder(*backend_).build(test_config(), {"zorvan-exchange"}, "/");
  ASSERT_FALSE(built);
  EXPECT_FALSE(built.error().empty());
}

TEST(FailFast, WritesTheMessageAndEndsAbnormally) {
  // This style runs the test binary afresh for the child instead of carrying on from a fork, which
  // is the sounder choice when threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The caret requires the message to be the first thing on standard error. The macro also fails
  // if the child exits with status 0.
  EXPECT_DEATH(fail_fast("error while running Zorvan Exchange: no loop"),
               "^error while running Zorvan Exchange: no loop\n");
}

// Build succeeds here; the failure comes in run, which creates the main window, and there is no
// caller left to handle it, so the process ends.
TEST(FailFast, MainWindowThatCannotBeCreatedIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        MemoryBackend backend(std::nullopt);
        backend.fail("create", "main");
        auto app = shell_builder(backend).build(test_config(), {"zorvan-exchange"}, "/");
        (*app)->run();
      },
      "Failed to setup app: create failed");
}

TEST(Startup, ConfigurationIsBuiltOnItsOwnThread) {
  Config config = build_config_on_own_thread();
  EXPECT_EQ(config.main_window.label, "main");
  // The built-in origin depends on the build, so it is compared with site_origin() and not with a
  // literal.
  EXPECT_EQ(config.site_origin, site_origin());
}

}  // namespace
}  // namespace zorvan
