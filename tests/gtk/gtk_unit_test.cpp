// Parts of the desktop backend that need no display: the loop, the task
// pool, built-in content lookup, window placement, desktop entries, bridge
// calls, single-instance platform data, data and scheme registration paths.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "json_file.h"
#include "platform/bridge_text.h"
#include "platform/gtk/bridge/bridge_host.h"
#include "platform/gtk/bridge/bridge_protocol.h"
#include "platform/gtk/bridge/call_frame.h"
#include "platform/gtk/desktop/desktop_entry.h"
#include "platform/gtk/desktop/xdg_dirs.h"
#include "platform/gtk/instance/single_instance.h"
#include "platform/gtk/main_loop.h"
#include "platform/gtk/windows/geometry_batch.h"
#include "platform/gtk/windows/local_content.h"
#include "platform/gtk/windows/window_geometry.h"
#include "platform/worker_pool.h"

namespace zorvan {
namespace {

// ---------------------------------------------------------------- loop

TEST(GLibEventLoop, RunsPostedClosuresInOrderFromAnyThreadUntilQuit) {
  GLibEventLoop loop;
  std::vector<int> seen;
  std::thread::id ran_on;
  loop.post([&] { seen.push_back(1); });
  std::thread other([&] {
    loop.post([&] {
      seen.push_back(2);
      ran_on = std::this_thread::get_id();
    });
    loop.post([&] {
      seen.push_back(3);
      // Posted from inside a closure: runs after everything already queued.
      loop.post([&] { loop.quit(7); });
      loop.post([&] { seen.push_back(4); });
    });
  });
  other.join();
  EXPECT_EQ(loop.run(), 7);
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  EXPECT_TRUE(loop.on_loop_thread());
}

TEST(GLibEventLoop, AfterQuitPostRefusesAndPendingClosuresAreDropped) {
  GLibEventLoop loop;
  bool ran = false;
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watch = token;
  loop.post([&ran, token = std::move(token)] { ran = true; });
  loop.quit(3);
  EXPECT_TRUE(watch.expired()) << "a dropped closure must release what it holds";
  EXPECT_FALSE(loop.post([&] { ran = true; }));
  EXPECT_EQ(loop.run(), 3) << "run after quit ends at once";
  EXPECT_FALSE(ran);
  bool other_thread = true;
  std::thread([&] { other_thread = loop.on_loop_thread(); }).join();
  EXPECT_FALSE(other_thread);
}

// The session's end (SIGTERM), Ctrl+C (SIGINT) or a closed terminal
// (SIGHUP) ends the run as the last window's close does, with status 0 and
// the code after the loop still run; the default action would end the
// process at once.
TEST(GLibEventLoop, EndSignalsEndTheRunAsTheLastWindowsCloseDoes) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    GLibEventLoop loop;
    loop.post([signal] { raise(signal); });
    // Bounds a failure only: a signal that never ends the loop.
    const guint guard = g_timeout_add_seconds(
        60,
        [](gpointer l) {
          static_cast<GLibEventLoop*>(l)->quit(7);
          return G_SOURCE_REMOVE;
        },
        &loop);
    EXPECT_EQ(loop.run(), 0);
    g_source_remove(guard);
    EXPECT_FALSE(loop.post([] {})) << "the loop has ended";
  }
}

// ---------------------------------------------------------------- task pool

TEST(WorkerPool, DrainWaitsForEveryTaskIncludingTasksSpawnedByTasks) {
  WorkerPool pool(3);
  std::atomic<int> done{0};
  std::mutex mutex;
  std::set<std::thread::id> threads;
  for (int i = 0; i < 40; ++i) {
    pool.spawn([&] {
      {
        std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
      }
      pool.spawn([&] { done.fetch_add(1); });
      done.fetch_add(1);
    });
  }
  pool.drain();
  EXPECT_EQ(done.load(), 80);
  EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
  EXPECT_LE(threads.size(), 3u);
}

TEST(WorkerPool, BlockedTasksDoNotHoldBackOthersBelowTheCap) {
  WorkerPool pool(4);
  std::mutex mutex;
  std::condition_variable cv;
  int arrived = 0;
  // Three tasks wait until all three run at once: only separate workers allow that.
  for (int i = 0; i < 3; ++i) {
    pool.spawn([&] {
      std::unique_lock lock(mutex);
      ++arrived;
      cv.notify_all();
      cv.wait(lock, [&] { return arrived >= 3; });
    });
  }
  pool.drain();
  EXPECT_EQ(arrived, 3);
}

// ---------------------------------------------------------------- built-in content

TEST(LocalContent, EveryPathFallsBackToTheIndexPage) {
  LocalAssets only_index{{"/index.html", "INDEX"}};
  for (std::string_view path : {"/", "/index.html", "/terminal", "/a/b/c", "/x.html", "", "/deep/"}) {
    auto found = find_local_asset(only_index, path);
    ASSERT_TRUE(found) << path;
    EXPECT_EQ(*found, "INDEX") << path;
  }
  EXPECT_FALSE(find_local_asset({}, "/"));
}

TEST(LocalContent, TriesThePathThenHtmlThenIndexInOrder) {
  LocalAssets assets{{"/index.html", "INDEX"},
                     {"/a", "A"},
                     {"/a.html", "A-HTML"},
                     {"/b.html", "B-HTML"},
                     {"/c/index.html", "C-INDEX"}};
  struct Case {
    std::string_view path, expected;
  };
  for (auto [path, expected] :
       {Case{"/a", "A"}, Case{"/b", "B-HTML"}, Case{"/c", "C-INDEX"}, Case{"/c/", "C-INDEX"}, Case{"/d", "INDEX"}}) {
    EXPECT_EQ(find_local_asset(assets, path).value_or("none"), expected) << path;
  }
}

// ---------------------------------------------------------------- placement

TEST(WindowGeometry, OverlapNeedsSharedArea) {
  std::vector<ScreenRect> monitors{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  struct Case {
    ScreenRect rect;
    bool on_screen;
  };
  for (auto [rect, on_screen] : {
           Case{{100, 100, 520, 380}, true},
           Case{{-519, -379, 520, 380}, true},   // one pixel inside the corner
           Case{{-520, 0, 520, 380}, false},     // touching the left edge only
           Case{{3200, 0, 400, 300}, false},     // right of the second monitor
           Case{{3199, 1023, 400, 300}, true},   // its last pixel
           Case{{1920, 1024, 400, 300}, false},  // below the second, right of the first
           Case{{-30000, -30000, 800, 600}, false},
       }) {
    EXPECT_EQ(overlaps_any(rect, monitors), on_screen) << rect.x << "," << rect.y;
  }
  EXPECT_FALSE(overlaps_any({0, 0, 10, 10}, {}));
}

TEST(WindowGeometry, StartupIdTime) {
  EXPECT_EQ(startup_id_time("gnome-shell-123-host-app-1_TIME4711"), 4711u);
  EXPECT_EQ(startup_id_time("a_TIME1_TIME22"), 22u);
  EXPECT_FALSE(startup_id_time("no-time-here"));
  EXPECT_FALSE(startup_id_time("x_TIME"));
  EXPECT_FALSE(startup_id_time("x_TIME12a"));
  EXPECT_FALSE(startup_id_time("x_TIME99999999999"));
}

// ---------------------------------------------------------------- desktop entry

// What a desktop-entry reader makes of an Exec line: the argument vector.
std::vector<std::string> parse_exec(const std::string& entry) {
  GKeyFile* file = g_key_file_new();
  EXPECT_TRUE(g_key_file_load_from_data(file, entry.data(), entry.size(), G_KEY_FILE_NONE, nullptr));
  gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
  std::vector<std::string> argv;
  int argc = 0;
  gchar** parsed = nullptr;
  if (exec != nullptr && g_shell_parse_argv(exec, &argc, &parsed, nullptr)) {
    for (int i = 0; i < argc; ++i) argv.emplace_back(parsed[i]);
    g_strfreev(parsed);
  }
  g_free(exec);
  g_key_file_free(file);
  return argv;
}

// The desktop's launcher reads the entry and starts the executable for a
// link: the program must be found by its exact path and get the link alone.
TEST(DesktopEntry, TheLauncherStartsTheExecutableByItsExactPathWithTheLink) {
  const auto base = std::filesystem::temp_directory_path() / ("zorvan-exec-" + std::to_string(::getpid()));
  const auto out = base / "argv";
  const char* link = "zorvan://x?code=1&next=/terminal%2Fa";
  for (std::string dir : {"plain", "Zorvan Exchange", "o'neil $HOME", "back\\slash \"quoted\" `tick`", "100%",
                          "50%u %%", "a=b;c&d|e<f>g~h#i*?(j)", "tab\there"}) {
    const auto exe = base / dir / "zorvan";
    std::filesystem::create_directories(exe.parent_path());
    std::ofstream(exe) << "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" << out.string() << "'\n";
    std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
    std::filesystem::remove(out);

    std::string entry = scheme_handler_entry("Zorvan Exchange", exe.string(), {"zorvan"});
    GKeyFile* file = g_key_file_new();
    ASSERT_TRUE(g_key_file_load_from_data(file, entry.data(), entry.size(), G_KEY_FILE_NONE, nullptr));
    GDesktopAppInfo* info = g_desktop_app_info_new_from_keyfile(file);
    g_key_file_free(file);
    ASSERT_NE(info, nullptr) << "the launcher refuses the entry:\n" << entry;
    GList* uris = g_list_append(nullptr, const_cast<char*>(link));
    GPid pid = 0;
    auto record_pid = [](GDesktopAppInfo*, GPid child, gpointer data) { *static_cast<GPid*>(data) = child; };
    bool launched = g_desktop_app_info_launch_uris_as_manager(info, uris, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                                              nullptr, record_pid, &pid, nullptr);
    g_list_free(uris);
    g_object_unref(info);
    ASSERT_TRUE(launched) << entry;
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << entry;
    auto text = read_file(out);
    ASSERT_TRUE(text) << "the executable did not run:\n" << entry;
    EXPECT_EQ(*text, exe.string() + "\n" + link + "\n") << entry;
  }
  std::filesystem::remove_all(base);
}

TEST(DesktopEntry, DeclaresTheSchemesAndPassesTheValidator) {
  std::string entry = scheme_handler_entry("Zorvan Exchange", "/opt/z app/zorvan", {"zorvan", "zorvan-test"});
  EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/zorvan;x-scheme-handler/zorvan-test;\n"), std::string::npos);
  EXPECT_NE(entry.find("\nNoDisplay=true\n"), std::string::npos);
  EXPECT_NE(entry.find("\nType=Application\n"), std::string::npos);
  EXPECT_NE(entry.find("\nName=Zorvan Exchange\n"), std::string::npos);
  EXPECT_NE(entry.find("\nTerminal=false\n"), std::string::npos);
  gchar* validator = g_find_program_in_path("desktop-file-validate");
  if (validator == nullptr) GTEST_SKIP() << "desktop-file-validate is not installed";
  g_free(validator);
  auto file = std::filesystem::temp_directory_path() / ("zorvan-entry-" + std::to_string(::getpid()) + ".desktop");
  std::ofstream(file) << entry;
  std::string command = "desktop-file-validate '" + file.string() + "' 2>&1";
  FILE* out = ::popen(command.c_str(), "r");
  std::string text;
  char buffer[256];
  while (out && fgets(buffer, sizeof buffer, out)) text += buffer;
  int status = out ? ::pclose(out) : -1;
  std::filesystem::remove(file);
  EXPECT_EQ(status, 0) << text;
  EXPECT_EQ(text, "");
}

// The desktop's view of the handler, from a process of its own as a browser or
// xdg-open would ask: GIO's answer in this process comes from an index that
// it refreshes only later, on another thread, after its file monitor fires.
std::string default_handler_seen_by_the_desktop(const std::string& type) {
  std::string command = "LC_ALL=C gio mime '" + type + "' 2>&1";
  FILE* out = ::popen(command.c_str(), "r");
  std::string text;
  char buffer[256];
  while (out && fgets(buffer, sizeof buffer, out)) text += buffer;
  if (out) ::pclose(out);
  // "Default application for <quoted type>: <id>", then other lists.
  const std::string lead = "Default application for ";
  if (!text.starts_with(lead)) return "none: " + text;
  auto line_end = text.find('\n');
  auto colon = text.rfind(": ", line_end);
  return text.substr(colon + 2, line_end - colon - 2);
}

// XDG_DATA_HOME and XDG_CONFIG_HOME point at a folder of this test (set by
// the test's environment, before GLib reads them). The test removes both
// first, so it always starts as on a fresh machine, where neither exists.
TEST(DesktopSchemeRegistrar, WritesTheEntryAndBecomesTheDefaultHandler) {
  const std::filesystem::path data_home = g_get_user_data_dir();
  const std::filesystem::path config_home = g_get_user_config_dir();
  ASSERT_NE(data_home.string().find("xdg"), std::string::npos) << "run through ctest: " << data_home;
  ASSERT_NE(config_home.string().find("xdg"), std::string::npos) << "run through ctest: " << config_home;
  std::filesystem::remove_all(data_home);
  std::filesystem::remove_all(config_home);
  // GIO (in this process) looks at the folders while they are absent, as a
  // desktop program may well have done before registering.
  if (GAppInfo* before = g_app_info_get_default_for_type("x-scheme-handler/zorvan", FALSE)) g_object_unref(before);

  DesktopSchemeRegistrar registrar;
  for (int round = 0; round < 2; ++round) {  // registering again replaces the entry and stays the handler
    auto registered = registrar.register_schemes("exchange.zorvan.desktop", {"zorvan"});
    ASSERT_TRUE(registered) << registered.error();
    auto text = read_file(data_home / "applications" / "exchange.zorvan.desktop.desktop");
    ASSERT_TRUE(text);
    auto argv = parse_exec(*text);
    ASSERT_EQ(argv.size(), 2u);
    EXPECT_EQ(argv[0], executable_path()->string());
    EXPECT_EQ(default_handler_seen_by_the_desktop("x-scheme-handler/zorvan"), "exchange.zorvan.desktop.desktop");
  }
}

TEST(XdgDataDirs, JoinsTheUserDataDirectoryWithTheIdentifier) {
  XdgDataDirs dirs;
  auto dir = dirs.app_data_dir("exchange.zorvan.desktop");
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, std::filesystem::path(g_get_user_data_dir()) / "exchange.zorvan.desktop");
  EXPECT_FALSE(dirs.app_data_dir(""));
  // Asked again, and for another identifier, each gets its own.
  EXPECT_EQ(dirs.app_data_dir("other.app"), std::filesystem::path(g_get_user_data_dir()) / "other.app");
  EXPECT_EQ(dirs.app_data_dir("exchange.zorvan.desktop"), dir);
}

// ---------------------------------------------------------------- bridge calls

TEST(BridgeCall, IdentityComesFromTheReportedOrigin) {
  struct Case {
    std::string origin, url;
    std::string page_url;
    bool local;
  };
  for (const auto& c : {
           Case{"https://exchange.zorvan.example", "https://exchange.zorvan.example/terminal?a#b",
                "https://exchange.zorvan.example/terminal?a#b", false},
           Case{"zorvan-app://localhost", "zorvan-app://localhost/index.html", "zorvan-app://localhost/index.html",
                true},
           // A sandboxed frame keeps its URL but has no origin of its own.
           Case{"null", "zorvan-app://localhost/index.html", "null", false},
           Case{"null", "https://exchange.zorvan.example/terminal", "null", false},
           Case{"", "https://exchange.zorvan.example/terminal", "null", false},
           Case{"zorvan-app://other", "zorvan-app://other/", "zorvan-app://other/", false},
       }) {
    auto call = make_command_call(R"("get_app_icon")", c.origin, c.url, "main", false, "{}", {});
    ASSERT_TRUE(call);
    EXPECT_EQ(call->page_url, c.page_url) << c.origin;
    EXPECT_EQ(call->local_page, c.local) << c.origin;
    EXPECT_EQ(call->window_label, "main");
    EXPECT_EQ(call->command, "get_app_icon");
  }
}

TEST(BridgeCall, CarriesExactlyOneKindOfArguments) {
  auto json_call = make_command_call(R"("c")", "null", "", "w", false, R"({"onTop":true,"w":520.5})", {9, 9});
  ASSERT_TRUE(json_call);
  ASSERT_TRUE(json_call->args);
  EXPECT_FALSE(json_call->bytes);
  EXPECT_FALSE(json_call->args_error);
  EXPECT_EQ((*json_call->args)["w"], 520.5);

  auto bytes_call = make_command_call(R"("c")", "null", "", "w", true, "", {1, 2, 3});
  ASSERT_TRUE(bytes_call);
  EXPECT_FALSE(bytes_call->args);
  EXPECT_FALSE(bytes_call->args_error);
  EXPECT_EQ(bytes_call->bytes, (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST(BridgeCall, ArgumentsTheReaderCannotTakeTravelAsItsWords) {
  std::string deep(129, '[');
  deep += std::string(129, ']');
  std::string deepest(128, '[');
  deepest += std::string(128, ']');
  struct Case {
    std::string json;
    std::optional<Json> args;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {deep, std::nullopt, "the arguments are nested more than 128 levels deep"},
      {deepest, Json::parse(deepest), std::nullopt},
      {"{", std::nullopt, "the arguments are not valid JSON"},
      // A title cut inside an emoji: the lone half reads as U+FFFD.
      {R"({"title":"ab\ud83d"})", Json{{"title", "ab\uFFFD"}}, std::nullopt},
      {R"({"t":"\udc00x\ud83d\ude00\\ud800"})", Json{{"t", "\uFFFDx\U0001F600\\ud800"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto call = make_command_call(R"("c")", "null", "", "w", false, c.json, {});
    ASSERT_TRUE(call) << c.json.substr(0, 30);
    EXPECT_EQ(call->args, c.args) << c.json.substr(0, 30);
    EXPECT_EQ(call->args_error, c.error) << c.json.substr(0, 30);
    EXPECT_FALSE(call->bytes);
  }
}

TEST(BridgeCall, NamesArriveByteForByteAndOversizedCallsAreRefused) {
  struct Case {
    std::string literal;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {R"("set_app_icon\u0000anything")", std::string("set_app_icon\0anything", 21)},
      {R"("set_app_icon\ud800anything")",
       "set_app_icon\xED\xA0\x80"
       "anything"},
      {R"("caf\u00e9 \"x\"")", "caf\xC3\xA9 \"x\""},
      {"set_app_icon", std::nullopt},
      {R"("bad\q")", std::nullopt},
  };
  for (const auto& c : cases) {
    auto call = make_command_call(c.literal, "null", "", "w", false, "{}", {});
    EXPECT_EQ(call ? std::optional(call->command) : std::nullopt, c.name) << c.literal;
  }

  std::string big(MAX_CALL_BYTES, 'x');
  auto too_big = make_command_call(R"("c")", "null", "", "w", false, "\"" + big + "\"", {});
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error(), "the call is larger than the limit of 1048576 bytes");
  EXPECT_FALSE(make_command_call(R"("c")", "null", "", "w", true, "", std::vector<std::uint8_t>(MAX_CALL_BYTES)));
  EXPECT_TRUE(make_command_call(R"("c")", "null", "", "w", true, "", std::vector<std::uint8_t>(MAX_CALL_BYTES - 3)));
}

// A frame as the engine delivers it: its bytes only, read back untrusted.
GVariant* delivered(GVariant* value, const char* type) {
  g_variant_ref_sink(value);
  GBytes* bytes = g_variant_get_data_as_bytes(value);
  GVariant* copy = g_variant_ref_sink(g_variant_new_from_bytes(G_VARIANT_TYPE(type), bytes, FALSE));
  g_bytes_unref(bytes);
  g_variant_unref(value);
  return copy;
}

GVariant* bytes_value(std::string_view data) {
  return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, data.data(), data.size(), 1);
}

TEST(BridgeFrame, CallsArriveFieldForField) {
  using bridge_protocol::CallFrame;
  const std::string raw("\0\1j\0\xFF", 5);
  const CallFrame cases[] = {
      {R"("get_app_icon")", "https://exchange.zorvan.example", "https://exchange.zorvan.example/t?a#b", false, "{}"},
      {R"("caf\u00e9\u0000")", "null", "", false, "{\"title\":\"\xF0\x9F\x98\x80\"}"},
      // Raw bytes may hold anything, NULs and the kind letters included.
      {R"("c")", "zorvan-app://localhost", "zorvan-app://localhost/index.html", true, raw},
      {R"("c")", "", "", true, ""},
  };
  for (const auto& c : cases) {
    GVariant* value = delivered(bridge_protocol::make_call_frame(c), bridge_protocol::CALL_FORMAT);
    auto frame = bridge_protocol::read_call_frame(value);
    ASSERT_TRUE(frame) << c.command_literal;
    EXPECT_EQ(frame->command_literal, c.command_literal);
    EXPECT_EQ(frame->origin, c.origin);
    EXPECT_EQ(frame->url, c.url);
    EXPECT_EQ(frame->is_bytes, c.is_bytes);
    EXPECT_EQ(frame->payload, c.payload);
    g_variant_unref(value);
  }
}

TEST(BridgeFrame, AnythingElseIsNoCall) {
  using namespace std::string_literals;
  const std::string cases[] = {
      ""s,
      "j"s,
      "x\"c\"\0null\0\0{}"s,                        // an unknown kind
      "j\"c\"\0null\0"s,                            // no URL field
      "j\"c\"\0null"s,                              // no end to the origin
      "j\"c\"\0nu\xC0\x80ll\0\0{}"s,                // an origin that is not UTF-8
      "j\"c\xFF\"\0null\0\0{}"s,                    // nor a name
      "j\"c\"\0null\0\0{\"a\":\"\xED\xA0\x80\"}"s,  // JSON arguments that are not UTF-8
      "j\"c\"\0null\0\0{}\0"s,                      // or hold a NUL
  };
  for (const auto& c : cases) {
    GVariant* value = g_variant_ref_sink(bytes_value(c));
    EXPECT_FALSE(bridge_protocol::read_call_frame(value)) << testing::PrintToString(c);
    g_variant_unref(value);
  }
  GVariant* text = g_variant_ref_sink(g_variant_new_string("j\"c\""));
  EXPECT_FALSE(bridge_protocol::read_call_frame(text));
  EXPECT_FALSE(bridge_protocol::read_call_frame(nullptr));
  g_variant_unref(text);
}

TEST(BridgeFrame, RepliesSayHowTheCallEndedAndCarryTheText) {
  for (bool resolved : {true, false}) {
    for (std::string json : {R"("light")", R"({"t":"\u00e9 \ud83d"})", R"("")"}) {
      GVariant* value = delivered(bridge_protocol::make_reply_frame(resolved, json), bridge_protocol::REPLY_FORMAT);
      auto frame = bridge_protocol::read_reply_frame(value);
      ASSERT_TRUE(frame) << json;
      EXPECT_EQ(frame->resolved, resolved);
      EXPECT_STREQ(frame->json, json.c_str());
      g_variant_unref(value);
    }
  }
  using namespace std::string_literals;
  EXPECT_EQ(bridge_protocol::make_reply_frame(true, "\"\xFF\""), nullptr);
  EXPECT_EQ(bridge_protocol::make_reply_frame(true, "\"a\0b\""s), nullptr);
  for (const char* text : {"", "2\"x\"", "\"x\""}) {
    GVariant* value = g_variant_ref_sink(g_variant_new_string(text));
    EXPECT_FALSE(bridge_protocol::read_reply_frame(value)) << text;
    g_variant_unref(value);
  }
  GVariant* tuple = g_variant_ref_sink(g_variant_new("(bs)", TRUE, "\"x\""));
  EXPECT_FALSE(bridge_protocol::read_reply_frame(tuple));
  g_variant_unref(tuple);
}

// ---------------------------------------------------------------- window geometry

TEST(GeometryBatch, ReportsTheFramesWindowsTogetherOnceAfterTheirLastChange) {
  std::vector<std::vector<std::string>> reported;
  GeometryBatch* self = nullptr;
  GeometryBatch batch([&](const std::vector<std::string>& labels) {
    reported.push_back(labels);
    // A report that notes a new change: it goes to the next frame.
    if (reported.size() == 1) self->note("b");
  });
  self = &batch;
  for (int i = 0; i < 500; ++i) {
    for (const char* label : {"c", "b", "a"}) batch.note(label);
  }
  batch.note("d");
  batch.forget("d");
  batch.forget("c");
  EXPECT_TRUE(reported.empty()) << "nothing before the frame ends";

  gint64 deadline = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
  while (reported.size() < 2 && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
  // a and b once for 500 changes each, in one report; c and d were
  // forgotten; b's change noted during the report comes in the next frame.
  EXPECT_EQ(reported, (std::vector<std::vector<std::string>>{{"a", "b"}, {"b"}}));
}

// The engine hands the page's calls to the loop at G_PRIORITY_HIGH_IDLE: a
// call waiting when a frame ends is handled before the frame's report.
TEST(GeometryBatch, FrameEndWaitsBehindTheEnginesDeliveries) {
  std::vector<std::string> order;
  GeometryBatch batch([&](const std::vector<std::string>&) { order.push_back("report"); });
  batch.note("a");
  g_usleep((GeometryBatch::FRAME_MS + 10) * 1000);  // the frame has ended
  int calls = 0;
  auto deliver = +[](gpointer data) -> gboolean {
    auto* state = static_cast<std::pair<std::vector<std::string>*, int*>*>(data);
    state->first->push_back("call");
    return ++*state->second < 3 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  };
  std::pair state{&order, &calls};
  g_idle_add_full(G_PRIORITY_HIGH_IDLE, deliver, &state, nullptr);
  gint64 deadline = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
  while (order.size() < 4 && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(order, (std::vector<std::string>{"call", "call", "call", "report"}));
}

// ---------------------------------------------------------------- single instance

TEST(SingleInstance, ObjectPathFollowsTheApplicationId) {
  EXPECT_EQ(GAppSingleInstance::object_path("exchange.zorvan.desktop"), "/exchange/zorvan/desktop");
  EXPECT_EQ(GAppSingleInstance::object_path("org.my-app.x"), "/org/my_app/x");
}

TEST(SingleInstance, PlatformDataCarriesCwdAndStartupIds) {
  g_unsetenv("XDG_ACTIVATION_TOKEN");
  g_setenv("DESKTOP_STARTUP_ID", "launcher-1_TIME42", TRUE);
  GVariant* data = g_variant_ref_sink(GAppSingleInstance::platform_data("/home/u/dir with space"));
  const char* cwd = nullptr;
  ASSERT_TRUE(g_variant_lookup(data, "cwd", "^&ay", &cwd));
  EXPECT_STREQ(cwd, "/home/u/dir with space");
  EXPECT_EQ(GAppSingleInstance::activation_token(data), "launcher-1_TIME42");
  g_variant_unref(data);

  g_setenv("XDG_ACTIVATION_TOKEN", "wayland-token", TRUE);
  data = g_variant_ref_sink(GAppSingleInstance::platform_data("/"));
  EXPECT_EQ(GAppSingleInstance::activation_token(data), "wayland-token") << "the newer token comes first";
  g_variant_unref(data);

  g_unsetenv("XDG_ACTIVATION_TOKEN");
  g_unsetenv("DESKTOP_STARTUP_ID");
  data = g_variant_ref_sink(GAppSingleInstance::platform_data("/"));
  EXPECT_EQ(GAppSingleInstance::activation_token(data), "");
  g_variant_unref(data);
  EXPECT_EQ(GAppSingleInstance::activation_token(nullptr), "");
}

}  // namespace
}  // namespace zorvan
