// The desktop backend with real windows and web views (run under Xvfb): the
// command bridge as pages see it, the built-in content, window operations
// and the events they cause.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "config.h"
#include "platform/gtk/gtk_backend.h"

namespace zorvan {
namespace {

// Served for every path of the built-in origin; what it does depends on the path.
constexpr char TEST_PAGE[] = R"HTML(<!doctype html><meta charset="utf-8"><body><script>
const Z = window.zorvan;
const settle = async (p) => { try { return {ok: true, value: await p}; } catch (e) { return {ok: false, value: e}; } };
const path = location.pathname;
(async () => {
  if (path === '/calls') {
    const r = {};
    r.object = await settle(Z.invoke('echo', {a: 1, s: 'é'}));
    r.missing = await settle(Z.invoke('echo'));
    r.buffer = await settle(Z.invoke('echo', new Uint8Array([1, 2, 3]).buffer));
    r.view = await settle(Z.invoke('echo', new Uint8Array([9, 8, 7, 6]).subarray(1, 3)));
    r.rejected = await settle(Z.invoke('fail', {}));
    r.worker = await settle(Z.invoke('worker', {n: 5}));
    r.not_a_name = await settle(Z.invoke(5, {}));
    const cycle = {}; cycle.self = cycle;
    r.cycle = await settle(Z.invoke('echo', cycle));
    try { Z.invoke = () => 'forged'; } catch (e) {}
    try { window.zorvan = {invoke: () => 'forged'}; } catch (e) {}
    r.tamper = await settle(window.zorvan.invoke('echo', {still: 'native'}));
    // A page that replaced Promise still gets the engine's own promise, answered.
    const ownPromise = window.Promise;
    window.Promise = function Forged() { throw new Error('forged'); };
    const made = Z.invoke('echo', {promise: 'own'});
    window.Promise = ownPromise;
    r.promise = {own: made instanceof ownPromise, answer: await settle(made)};
    // Nor do the page's own JSON functions take part, while the call is sent or answered.
    const ownJson = [JSON.parse, JSON.stringify];
    JSON.parse = () => 'forged';
    JSON.stringify = () => '"forged"';
    r.json = await settle(Z.invoke('echo', {json: 'own'}));
    r.nul_name = await settle(Z.invoke('echo\u0000\u{1F600}', {}));
    [JSON.parse, JSON.stringify] = ownJson;
    // The events that hurry the page's reactions to an answer stay the
    // bridge's own: the page's replacements of the event functions are never
    // called and its own listeners hear nothing.
    const heard = [];
    const own = [EventTarget.prototype.dispatchEvent, EventTarget.prototype.addEventListener, Reflect.apply, Event];
    EventTarget.prototype.dispatchEvent = function () { heard.push('dispatchEvent'); };
    EventTarget.prototype.addEventListener = function () { heard.push('addEventListener'); };
    Reflect.apply = () => { heard.push('apply'); };
    window.Event = function () { heard.push('Event'); };
    own[1].call(window, 'settled', () => heard.push('window heard'));
    const events = await settle(Z.invoke('echo', {events: 'own'}));
    [EventTarget.prototype.dispatchEvent, EventTarget.prototype.addEventListener, Reflect.apply, window.Event] = own;
    r.events = {answer: events, heard};
    // Many calls in flight at once: each gets its own answer.
    const many = await Promise.all(Array.from({length: 40}, (_, i) => Z.invoke('echo', {i})));
    r.many = many.every((a, i) => a.args.i === i) ? many.length : many;
    await Z.invoke('report', r);
  } else if (path === '/frames') {
    const answers = {};
    addEventListener('message', async (e) => {
      answers[e.data.from] = e.data.r;
      if (Object.keys(answers).length === 2) await Z.invoke('report', answers);
    });
    for (const [src, sandbox] of [['/child?plain', null], ['/child?sandboxed', 'allow-scripts']]) {
      const f = document.createElement('iframe');
      if (sandbox) f.sandbox = sandbox;
      f.src = src;
      document.body.appendChild(f);
    }
  } else if (path === '/child') {
    const r = await settle(Z.invoke('echo', {from: location.search}));
    parent.postMessage({from: location.search, r}, '*');
  } else if (path === '/stale') {
    const f = document.createElement('iframe');
    f.srcdoc = '<p>first</p>';
    document.body.appendChild(f);
    await new Promise((done) => f.onload = done);
    const kept = f.contentWindow.zorvan.invoke;
    f.srcdoc = '<p>second</p>';
    await new Promise((done) => f.onload = done);
    const r = await settle(kept('echo', {stale: true}));
    const fresh = await settle(f.contentWindow.zorvan.invoke('echo', {fresh: true}));
    await Z.invoke('report', {kept: r, fresh: fresh.ok});
  } else if (path === '/close-own') {
    await settle(Z.invoke('close-own-window', {}));
  } else if (path === '/later') {
    await new Promise((done) => setTimeout(done, 500));
    document.title = JSON.stringify(await settle(Z.invoke('echo', {})));
  } else if (path === '/hold') {
    await settle(Z.invoke('hold', {}));
  }
})();
</script>)HTML";

// Stands in for the shell behind the backend: it logs what the backend reports and answers
// commands itself. Tests read its fields directly while they run the main loop.
struct Recorder final : PlatformSink {
  std::vector<std::pair<std::string, WindowEventKind>> events;
  std::vector<std::string> closed;
  std::vector<CommandCall> calls;
  // Empty until a page sends "report". The tests wait on has_value(), and a second report would
  // overwrite the first.
  std::optional<Json> report;
  // The unanswered reply of a "hold" call, kept so that a test can answer it whenever it chooses.
  std::shared_ptr<Reply> held;
  std::vector<std::thread> workers;
  // Not owned, and null unless a test sets it. It must be set before a page sends
  // "close-own-window", because that branch dereferences it.
  WindowService* windows = nullptr;

  // Destroying a std::thread that is still joinable ends the program, so each worker is joined
  // before the vector goes.
  ~Recorder() override {
    for (auto& t : workers) t.join();
  }
  void window_event(const std::string& label, WindowEventKind kind) override { events.emplace_back(label, kind); }
  void window_closed(const std::string& label) override { closed.push_back(label); }
  void hand_over(HandOver) override {}
  // Picks the answer by command name. "echo" has no branch of its own: a name not listed here
  // falls through to the last two branches, which is how the name containing a NUL also gets its
  // arguments back.
  void command(CommandCall call, std::shared_ptr<Reply> reply) override {
    // Logged before any branch runs, so calls that are rejected, held or close their own window
    // are in the list too.
    calls.push_back(call);
    if (call.command == "report") {
      report = call.args;
      // The page awaits this answer, so even a report has to be resolved.
      reply->resolve(nullptr);
    } else if (call.command == "fail") {
      reply->reject(Json("refused here"));
    } else if (call.command == "worker") {
      // Answered from another thread, twice: the page sees the first answer only.
      workers.emplace_back([reply, n = call.args->value("n", 0)] {
        // The lambda holds its own copy of the shared pointer and of n, since command() may have
        // returned and its parameters be gone by the time the thread runs.
        reply->resolve(Json{{"from", "worker"}, {"n", n}});
        reply->reject(Json("second answer"));
      });
    } else if (call.command == "close-own-window") {
      // Like close_popout called by the pop-out's own page: the window goes
      // while its web view is still delivering the call, then the answer follows.
      (void)windows->destroy(call.window_label);
      reply->resolve(Json("closed"));
    } else if (call.command == "hold") {
      // Copying the pointer keeps the reply alive after command() returns. The page's promise
      // stays pending meanwhile.
      held = reply;
    } else if (call.bytes) {
      // Tested before the arguments are touched: a call with a binary body has no args, so
      // dereferencing them in the last branch relies on this one having taken such calls.
      reply->resolve(Json{{"bytes", *call.bytes}});
    } else {
      reply->resolve(Json{{"args", *call.args}});
    }
  }
};

// Gives each test a fresh backend, profile folder and recorder. Nothing happens in the background
// here: pages load and events arrive only while a test turns the GLib main loop through
// run_until() or settle_a_while().
class GtkWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(g_getenv("DISPLAY"), nullptr) << "run under Xvfb";
    // The process id keeps test programs running at the same time out of each other's profile.
    profile_ = std::filesystem::temp_directory_path() / ("zorvan-gtk-test-" + std::to_string(::getpid()));
    backend_ = make_gtk_backend(GtkBackendOptions{ZORVAN_WEB_EXTENSIONS_DIR, profile_});
    Config config;
    // The page's script branches on location.pathname, so a test selects its scenario through the
    // path it gives to page(). A path with no branch, such as /idle, loads and makes no calls.
    config.fallback_page = TEST_PAGE;
    // The backend asks the policy only which windows are admitted at all.
    config.access.grants.push_back(Grant{"echo", admitted_windows(), PageContext::local});
    // The backend is given the recorder by reference here, so sink_ has to outlive backend_.
    ASSERT_TRUE(backend_->init(config, sink_));
  }
  void TearDown() override {
    // The backend goes first, while the recorder still exists and before the profile folder it was
    // given is deleted.
    backend_.reset();
    std::filesystem::remove_all(profile_);
  }

  // Called from SetUp() and not from a constructor, so an override in a derived fixture takes
  // effect.
  virtual std::string admitted_windows() const { return "*"; }

  // Runs the loop until done() holds; false when it never does.
  bool run_until(const std::function<bool()>& done, int seconds = 20) {
    // Monotonic time in microseconds, so a change of the wall clock neither shortens nor stretches
    // the wait.
    gint64 deadline = g_get_monotonic_time() + seconds * G_USEC_PER_SEC;
    while (!done()) {
      if (g_get_monotonic_time() > deadline) return false;
      // FALSE makes the iteration return at once when nothing is pending. A blocking one could
      // sleep past the deadline if no event came, and would not notice a condition that changes
      // without one.
      g_main_context_iteration(nullptr, FALSE);
      // One millisecond of sleep keeps the polling from using a whole core. It is skipped once the
      // condition holds.
      if (!done()) g_usleep(1000);
    }
    return true;
  }
  // For checks that something does not happen, where there is no condition to wait for. It turns
  // the loop about 200 times with a millisecond between turns, so at least 0.2 seconds pass.
  void settle_a_while() {
    run_until([] { return false; }, 0);
    for (int i = 0; i < 200; ++i) {
      g_main_context_iteration(nullptr, FALSE);
      g_usleep(1000);
    }
  }

  WindowOptions page(const std::string& label, const std::string& path) {
    WindowOptions o;
    o.label = label;
    o.url = std::string("zorvan-app://localhost") + path;
    // The geometry and centring tests calculate with this 400 by 300 size, so changing it means
    // changing their expected numbers.
    o.size = {400, 300};
    return o;
  }

  // Returns the first matching call, or null. The pointer goes into sink_.calls, so it is valid
  // only until another call is recorded: don't turn the loop while holding it.
  const CommandCall* call_with(const std::function<bool(const CommandCall&)>& match) {
    for (const auto& c : sink_.calls) {
      if (match(c)) return &c;
    }
    return nullptr;
  }

  std::filesystem::path profile_;
  Recorder sink_;
  std::unique_ptr<GtkBackend> backend_;
};

// ---------------------------------------------------------------- the bridge

TEST_F(GtkWindowTest, PagesGetOneAnswerPerCallWithArgumentsAsSent) {
  ASSERT_TRUE(backend_->windows().create(page("w1", "/calls")));
  ASSERT_TRUE(run_until([&] { return sink_.report.has_value(); })) << "the page never reported";
  const Json& r = *sink_.report;
  // The settle() helper in the page turns each outcome into {ok, value}, so resolved and rejected
  // promises are compared the same way. The non-ASCII "é" shows that text survives the trip in
  // both directions.
  EXPECT_EQ(r["object"], (Json{{"ok", true}, {"value", {{"args", {{"a", 1}, {"s", "é"}}}}}}));
  // invoke() without a second argument arrives as an empty object, not as null.
  EXPECT_EQ(r["missing"], (Json{{"ok", true}, {"value", {{"args", Json::object()}}}}));
  EXPECT_EQ(r["buffer"], (Json{{"ok", true}, {"value", {{"bytes", {1, 2, 3}}}}}));
  // The view covers elements 1 and 2 of [9, 8, 7, 6], so 8 and 7 are expected. Sending the whole
  // underlying buffer would give four bytes.
  EXPECT_EQ(r["view"], (Json{{"ok", true}, {"value", {{"bytes", {8, 7}}}}}));
  EXPECT_EQ(r["rejected"], (Json{{"ok", false}, {"value", "refused here"}}));
  // The worker rejects right after resolving; ok being true shows that the later answer did not
  // replace the first.
  EXPECT_EQ(r["worker"], (Json{{"ok", true}, {"value", {{"from", "worker"}, {"n", 5}}}}));
  EXPECT_EQ(r["not_a_name"], (Json{{"ok", false}, {"value", "the command name must be a string"}}));
  EXPECT_EQ(r["cycle"], (Json{{"ok", false}, {"value", "the arguments cannot be sent as JSON"}}));
  EXPECT_EQ(r["json"], (Json{{"ok", true}, {"value", {{"args", {{"json", "own"}}}}}}));
  // An empty "heard" means that none of the page's replaced functions ran and that its own
  // "settled" listener on window was not triggered.
  EXPECT_EQ(r["events"],
            (Json{{"answer", {{"ok", true}, {"value", {{"args", {{"events", "own"}}}}}}}, {"heard", Json::array()}}));
  // The page reports the count only if answer i carries argument i for all 40 calls. Otherwise it
  // sends the answers themselves, and a failure prints them.
  EXPECT_EQ(r["many"], 40);
  EXPECT_EQ(r["nul_name"], (Json{{"ok", true}, {"value", {{"args", Json::object()}}}}));
  // The length is needed because a plain C string would end at the NUL and give just "echo". It
  // counts 4 letters, 1 NUL and the 4 UTF-8 bytes of U+1F600, 9 in all.
  const std::string nul_name("echo\0\xF0\x9F\x98\x80", 9);
  EXPECT_TRUE(std::any_of(sink_.calls.begin(), sink_.calls.end(), [&](const auto& c) { return c.command == nul_name; }))
      << "the name with a NUL in it arrived otherwise";
  EXPECT_EQ(r["tamper"], (Json{{"ok", true}, {"value", {{"args", {{"still", "native"}}}}}}));
  EXPECT_EQ(r["promise"],
            (Json{{"own", true}, {"answer", {{"ok", true}, {"value", {{"args", {{"promise", "own"}}}}}}}}));

  // Calls that could not be sent never reached the sink.
  for (const auto& c : sink_.calls) {
    // The call named 5 and the one with cyclic arguments were rejected on the page, so neither may
    // show up here under any name.
    EXPECT_TRUE(c.command == "echo" || c.command == "fail" || c.command == "worker" || c.command == "report" ||
                c.command == nul_name)
        << c.command;
    EXPECT_EQ(c.window_label, "w1");
    EXPECT_EQ(c.page_url, "zorvan-app://localhost/calls");
    EXPECT_TRUE(c.local_page);
    // Comparing two booleans for inequality is an exclusive or: a call carries JSON arguments or
    // bytes, never both and never neither.
    EXPECT_NE(c.args.has_value(), c.bytes.has_value());
  }
}

TEST_F(GtkWindowTest, EachFrameIsReportedAsItselfAndOpaqueFramesAreRefusedInTheirProcess) {
  ASSERT_TRUE(backend_->windows().create(page("frames", "/frames")));
  ASSERT_TRUE(run_until([&] { return sink_.report.has_value(); }));
  // The frame sends its location.search as "from", which tells the two children apart. The check
  // of c.args comes first because a call with bytes has none.
  const CommandCall* plain = call_with([](auto& c) { return c.args && c.args->value("from", "") == "?plain"; });
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->page_url, "zorvan-app://localhost/child?plain") << "the frame's own URL, not the top page's";
  EXPECT_TRUE(plain->local_page);
  EXPECT_EQ(plain->window_label, "frames");
  const Json& r = *sink_.report;
  // Reading with defaults turns a missing key into a failed comparison that prints r.
  EXPECT_EQ(r.value("?plain", Json()).value("ok", false), true) << r;
  // A sandboxed frame has an opaque origin, which no policy admits: its call
  // is refused before it leaves the web process.
  EXPECT_EQ(r.value("?sandboxed", Json()), (Json{{"ok", false}, {"value", "Command echo not allowed by ACL"}})) << r;
  // The error text alone would not show where the call was refused. Its absence from the recorder
  // shows that it never got as far as the sink.
  EXPECT_FALSE(call_with([](auto& c) { return c.args && c.args->value("from", "") == "?sandboxed"; }));
}

// Runs the same setup with a grant for the window "main" alone, leaving any other label without
// one.
class PolicyOfMainOnly : public GtkWindowTest {
  std::string admitted_windows() const override { return "main"; }
};

TEST_F(PolicyOfMainOnly, PagesOfAWindowNoGrantAdmitsAreRefusedInTheirProcess) {
  ASSERT_TRUE(backend_->windows().create(page("outsider", "/later")));
  ASSERT_TRUE(backend_->windows().create(page("main", "/later")));
  // The refused page cannot send a report, so /later puts its result into the document title,
  // which the test reads from the view. The title may still be null while the page loads, and an
  // empty string stands for that.
  auto title = [&](const char* label) {
    const char* text = webkit_web_view_get_title(backend_->native_view(label));
    return std::string(text != nullptr ? text : "");
  };
  ASSERT_TRUE(run_until([&] { return !title("outsider").empty() && !title("main").empty(); }));
  EXPECT_EQ(Json::parse(title("outsider")), (Json{{"ok", false}, {"value", "Command echo not allowed by ACL"}}));
  EXPECT_EQ(Json::parse(title("main")), (Json{{"ok", true}, {"value", {{"args", Json::object()}}}}));
  // Both pages made the same call, so a single entry means the outsider's was stopped earlier.
  ASSERT_EQ(sink_.calls.size(), 1u);
  EXPECT_EQ(sink_.calls.front().window_label, "main");
}

TEST_F(GtkWindowTest, AFunctionKeptFromAnEarlierDocumentCannotCall) {
  ASSERT_TRUE(backend_->windows().create(page("w", "/stale")));
  ASSERT_TRUE(run_until([&] { return sink_.report.has_value(); }));
  // The page saved the first document's invoke, then replaced that document through srcdoc.
  // Calling the saved function has to reject with a message, not leave the promise pending.
  EXPECT_EQ((*sink_.report)["kept"]["ok"], false);
  EXPECT_EQ((*sink_.report)["kept"]["value"], "the calling document is gone");
  EXPECT_EQ((*sink_.report)["fresh"], true) << "the frame's new document calls with its own function";
  EXPECT_FALSE(call_with([](auto& c) { return c.args && c.args->contains("stale"); }));
}

TEST_F(GtkWindowTest, AnswerAfterTheWindowIsGoneIsHarmless) {
  ASSERT_TRUE(backend_->windows().create(page("held", "/hold")));
  ASSERT_TRUE(run_until([&] { return sink_.held != nullptr; }));
  ASSERT_TRUE(backend_->windows().destroy("held"));
  // Gives the view time to go away, so that the answer below comes after the window's end and not
  // during it.
  settle_a_while();
  sink_.held->resolve(Json("late"));
  // Releases the recorder's hold on the reply as well, so that its cleanup also happens with the
  // window gone.
  sink_.held.reset();
  settle_a_while();
  // Compares the whole list, so a second closing notice caused by the late answer would fail too.
  EXPECT_EQ(sink_.closed, std::vector<std::string>{"held"});
}

TEST_F(GtkWindowTest, ACallMayCloseItsOwnWindowBeforeItIsAnswered) {
  // The recorder destroys the window from inside command(), and this is the service it uses for
  // that.
  sink_.windows = &backend_->windows();
  ASSERT_TRUE(backend_->windows().create(page("self", "/close-own")));
  ASSERT_TRUE(run_until([&] { return !sink_.closed.empty(); }));
  settle_a_while();
  EXPECT_EQ(sink_.closed, std::vector<std::string>{"self"});
  // The backend still works after the view went away mid-call.
  ASSERT_TRUE(backend_->windows().create(page("self", "/calls")));
  EXPECT_TRUE(run_until([&] { return sink_.report.has_value(); }));
}

TEST_F(GtkWindowTest, ViewsSendTheShellUserAgentAndDoNotZoom) {
  ASSERT_TRUE(backend_->windows().create(page("ua", "/idle")));
  WebKitWebView* view = backend_->native_view("ua");
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(webkit_settings_get_user_agent(webkit_web_view_get_settings(view)), SHELL_USER_AGENT);
  // The level is read back straight after it is set, with no turn of the loop between, so the
  // reset to 1.0 has to happen within the call.
  webkit_web_view_set_zoom_level(view, 2.0);
  EXPECT_EQ(webkit_web_view_get_zoom_level(view), 1.0);
}

// ---------------------------------------------------------------- web processes

// The engine's web processes below this process.
std::vector<pid_t> web_processes() {
  std::map<pid_t, std::vector<std::pair<pid_t, std::string>>> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    // Only entries made of digits are processes; /proc also holds names such as "meminfo".
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat"), comm_file(entry.path() / "comm");
    std::string text((std::istreambuf_iterator<char>(stat)), {}), comm;
    std::getline(comm_file, comm);
    // The stat line has the form "42 (some name) S 7 ...". The name may itself contain spaces and
    // parentheses, so the last ")" marks its end. Skipping two characters from there leaves "S 7
    // ...", which yields the state and then the parent, 7.
    auto close = text.rfind(')');
    // A process can end between the listing and the read, which leaves the text empty; it is
    // skipped.
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    children[parent].emplace_back(std::stoi(name), comm);
  }
  std::vector<pid_t> found, todo{::getpid()};
  while (!todo.empty()) {
    pid_t next = todo.back();
    todo.pop_back();
    for (const auto& [pid, comm] : children[next]) {
      todo.push_back(pid);
      // Linux cuts a process name to 15 characters, so the 16 letters of WebKitWebProcess lose
      // their last "s".
      if (comm.starts_with("WebKitWebProces")) found.push_back(pid);
    }
  }
  return found;
}

void count_termination(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer count) {
  ++*static_cast<int*>(count);
}

TEST_F(GtkWindowTest, WindowsShareOneWebProcessAndEachHearsWhenItDies) {
  const std::string labels[] = {"main", "popout-a", "popout-b"};
  // The signal handlers keep pointers to these counters. Elements of a std::map stay where they
  // are when others are inserted, so the pointers remain valid. A vector that grows would not give
  // that.
  std::map<std::string, int> ended;
  for (const auto& label : labels) {
    ASSERT_TRUE(backend_->windows().create(page(label, "/idle")));
    g_signal_connect(backend_->native_view(label), "web-process-terminated", G_CALLBACK(count_termination),
                     &ended[label]);
  }
  // Counting processes while pages are still loading could miss one that is yet to start.
  ASSERT_TRUE(run_until([&] {
    return std::ranges::none_of(labels, [&](auto& l) { return webkit_web_view_is_loading(backend_->native_view(l)); });
  }));
  auto processes = web_processes();
  ASSERT_EQ(processes.size(), 1u) << "each window started a web process of its own";

  ::kill(processes.front(), SIGKILL);
  // The entries were created when the handlers were connected, so all three labels are checked.
  // Exactly 1 also rules out a window being told twice.
  EXPECT_TRUE(run_until([&] { return std::ranges::all_of(ended, [](auto& e) { return e.second == 1; }); }))
      << "main " << ended["main"] << ", popout-a " << ended["popout-a"] << ", popout-b " << ended["popout-b"];

  // With every window gone, the next one starts a process of its own.
  for (const auto& label : labels) ASSERT_TRUE(backend_->windows().destroy(label));
  // /calls needs a working process and bridge to report at all, so the report shows that the
  // killed process left nothing behind that blocks a new window.
  ASSERT_TRUE(backend_->windows().create(page("fresh", "/calls")));
  EXPECT_TRUE(run_until([&] { return sink_.report.has_value(); }));
}

// ---------------------------------------------------------------- windows

TEST_F(GtkWindowTest, LabelsAreUniqueAndUnknownLabelsFail) {
  auto& windows = backend_->windows();
  ASSERT_TRUE(windows.create(page("one", "/idle")));
  auto again = windows.create(page("one", "/idle"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "a window with label `one` already exists");
  EXPECT_EQ(windows.labels(), std::vector<std::string>{"one"});
  EXPECT_TRUE(windows.exists("one"));
  EXPECT_FALSE(windows.exists("two"));
  // The calls all run while the list is built, before the first check. The icon is a valid 1 by 1
  // image of 4 bytes, so its failure can only come from the label.
  for (const Status& s : {windows.focus("two"), windows.unminimize("two"), windows.destroy("two"),
                          windows.navigate("two", "zorvan-app://localhost/"), windows.set_always_on_top("two", true),
                          windows.set_icon("two", RgbaImage{1, 1, {0, 0, 0, 0}})}) {
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "window not found");
  }
  EXPECT_FALSE(windows.scale_factor("two"));
  EXPECT_FALSE(windows.outer_position("two"));
  EXPECT_FALSE(windows.inner_size("two"));
}

TEST_F(GtkWindowTest, GeometryIsReportedInPhysicalPixels) {
  auto& windows = backend_->windows();
  WindowOptions o = page("g", "/idle");
  // Positions and sizes go in as logical units and come back multiplied by the scale. With a scale
  // of 2, the point (100, 120) reads as (200, 240) and 400 by 300 as 800 by 600.
  o.position = LogicalPoint{100, 120};
  o.min_size = {200, 150};
  ASSERT_TRUE(windows.create(o));
  GtkWindow* native = backend_->native_window("g");
  ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(native)); }));
  // Lets the events of the first placement arrive now, so that they are not mistaken for the move
  // below.
  settle_a_while();
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(native));
  if (const char* wanted = g_getenv("GDK_SCALE")) {
    EXPECT_EQ(scale, std::atoi(wanted));
  }
  EXPECT_EQ(windows.scale_factor("g").value_or(0), scale);
  auto position = windows.outer_position("g");
  auto size = windows.inner_size("g");
  ASSERT_TRUE(position && size);
  EXPECT_EQ(position->x, 100 * scale);
  EXPECT_EQ(position->y, 120 * scale);
  EXPECT_EQ(size->width, 400u * scale);
  EXPECT_EQ(size->height, 300u * scale);

  // Emptied before each change, so that front() is the first event this change caused.
  sink_.events.clear();
  gtk_window_move(native, 300, 200);
  ASSERT_TRUE(run_until([&] { return !sink_.events.empty(); }));
  EXPECT_EQ(sink_.events.front(), std::pair(std::string("g"), WindowEventKind::moved));
  EXPECT_EQ(windows.outer_position("g")->x, 300 * scale);

  sink_.events.clear();
  gtk_window_resize(native, 500, 350);
  ASSERT_TRUE(run_until([&] { return !sink_.events.empty(); }));
  EXPECT_EQ(sink_.events.front(), std::pair(std::string("g"), WindowEventKind::resized));
  EXPECT_EQ(windows.inner_size("g")->width, 500u * scale);
  EXPECT_EQ(windows.inner_size("g")->height, 350u * scale);

  // Never smaller than the smallest content size.
  gtk_window_resize(native, 10, 10);
  settle_a_while();
  // The requested 10 by 10 is raised to min_size, 200 by 150 logical units, and then scaled like
  // the other sizes.
  EXPECT_EQ(windows.inner_size("g")->width, 200u * scale);
  EXPECT_EQ(windows.inner_size("g")->height, 150u * scale);
}

TEST_F(GtkWindowTest, APositionOffEveryMonitorIsCentredInstead) {
  WindowOptions o = page("far", "/idle");
  o.position = LogicalPoint{-30000, -30000};
  ASSERT_TRUE(backend_->windows().create(o));
  GtkWindow* native = backend_->native_window("far");
  ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(native)); }));
  GdkRectangle screen;
  gdk_monitor_get_geometry(
      gdk_display_get_monitor_at_window(gdk_display_get_default(), gtk_widget_get_window(GTK_WIDGET(native))), &screen);
  int x = 0, y = 0;
  gtk_window_get_position(native, &x, &y);
  // Everything here is in GTK's logical units, so no scale appears. On a 1280 by 720 monitor at
  // the origin, the 400 by 300 window belongs at (440, 210), give or take 2 for rounding.
  EXPECT_NEAR(x, screen.x + (screen.width - 400) / 2, 2);
  EXPECT_NEAR(y, screen.y + (screen.height - 300) / 2, 2);
}

TEST_F(GtkWindowTest, CloseRequestComesBeforeTheWindowGoesAndDestroyMakesNone) {
  auto& windows = backend_->windows();
  ASSERT_TRUE(windows.create(page("closing", "/idle")));
  ASSERT_TRUE(windows.create(page("destroyed", "/idle")));
  settle_a_while();
  sink_.events.clear();

  // Takes the path of a user closing the window, unlike destroy(). It takes effect from the main
  // loop, hence the wait after it.
  gtk_window_close(backend_->native_window("closing"));
  ASSERT_TRUE(run_until([&] { return !sink_.closed.empty(); }));
  EXPECT_EQ(sink_.events.back(), std::pair(std::string("closing"), WindowEventKind::close_requested));
  EXPECT_FALSE(windows.exists("closing"));

  sink_.events.clear();
  ASSERT_TRUE(windows.destroy("destroyed"));
  // There is no turn of the loop since destroy(), so the closing notice must have been given
  // before that call returned.
  EXPECT_EQ(sink_.closed, (std::vector<std::string>{"closing", "destroyed"}));
  EXPECT_TRUE(sink_.events.empty()) << "destroying asks nobody";
  EXPECT_TRUE(windows.labels().empty());
}

TEST_F(GtkWindowTest, IconsMustMatchTheirSize) {
  auto& windows = backend_->windows();
  ASSERT_TRUE(windows.create(page("icon", "/idle")));
  // Four bytes per pixel: 2 x 2 x 4 = 16.
  RgbaImage good{2, 2, std::vector<std::uint8_t>(16, 200)};
  EXPECT_TRUE(windows.set_icon("icon", good));
  GdkPixbuf* icon = gtk_window_get_icon(backend_->native_window("icon"));
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(icon), 2);
  // The first image is one byte short of 16. The second has data that matches its size, zero bytes
  // for 0 by 0, and is refused all the same.
  for (const RgbaImage& bad : {RgbaImage{2, 2, std::vector<std::uint8_t>(15)}, RgbaImage{0, 0, {}}}) {
    EXPECT_FALSE(windows.set_icon("icon", bad));
  }
}

TEST_F(GtkWindowTest, ABurstOfNavigationsLoadsOnlyTheLastAndAWindowGoneMeanwhileIsSkipped) {
  auto& windows = backend_->windows();
  ASSERT_TRUE(windows.create(page("nav", "/idle")));
  WebKitWebView* view = backend_->native_view("nav");
  // The handler is connected only after the first load has finished, so that load does not appear
  // in the list.
  ASSERT_TRUE(run_until([&] { return !webkit_web_view_is_loading(view); }));
  std::vector<std::string> started;
  // The unary plus turns the lambda, which captures nothing, into a plain function pointer that
  // G_CALLBACK can cast. The list therefore travels through the data argument.
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_STARTED) {
                       static_cast<std::vector<std::string>*>(data)->push_back(webkit_web_view_get_uri(v));
                     }
                   }),
                   &started);
  // The loop is not turned between these calls, so all 500 requests are waiting together when it
  // next runs. Each still reports success, though only ?500 is ever loaded.
  for (int i = 1; i <= 500; ++i) {
    ASSERT_TRUE(windows.navigate("nav", "zorvan-app://localhost/idle?" + std::to_string(i)));
  }
  // Not loading is also true before the new load begins, so the wait asks for a recorded start as
  // well.
  ASSERT_TRUE(run_until([&] { return !started.empty() && !webkit_web_view_is_loading(view); }));
  settle_a_while();
  EXPECT_EQ(started, std::vector<std::string>{"zorvan-app://localhost/idle?500"});
  EXPECT_EQ(std::string(webkit_web_view_get_uri(view)), "zorvan-app://localhost/idle?500");

  // A navigation of a window destroyed in the same turn goes nowhere.
  ASSERT_TRUE(windows.navigate("nav", "zorvan-app://localhost/idle?gone"));
  // Destroyed before the loop can act on the navigation just requested, which must then find no
  // window and do nothing.
  ASSERT_TRUE(windows.destroy("nav"));
  settle_a_while();
  EXPECT_FALSE(windows.exists("nav"));
}

}  // namespace
}  // namespace zorvan
