// The Win32 services as real programs under the system (or Wine): the
// per-application data directory, the scheme's registry keys, the single
// instance across processes, the executable's resources and the shell's
// fail-fast start without a WebView2 runtime.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it relies on.
#include <shobjidl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config.h"
#include "platform/win32/core/text.h"
#include "platform/win32/desktop/known_folders.h"
#include "platform/win32/desktop/scheme_registry.h"
#include "platform/win32/instance/single_instance.h"
#include "platform/win32/message_loop.h"
#include "platform/win32/win32_backend.h"
#include "platform/win32/windows/icons.h"
#include "platform/win32/windows/webview_windows.h"
#include "prefs/icon.h"
#include "shell_window.h"

namespace zorvan::testing {
namespace {

namespace fs = std::filesystem;
using win32::to_utf8;
using win32::to_wide;

// Programs of the build, found from this test program's own place.
fs::path build_file(const fs::path& relative) {
  auto self = executable_path();
  EXPECT_TRUE(self);
  // The ".." parts are folded by text alone: with this program in C:\b\tests\win32,
  // "../../zorvan-exchange.exe" gives C:\b\zorvan-exchange.exe. The folded spelling matters, since
  // the single-instance test compares u8(probe_exe()) letter for letter with the arguments a probe
  // received.
  return (self->parent_path() / relative).lexically_normal();
}
fs::path shell_exe() { return build_file("../../zorvan-exchange.exe"); }
fs::path probe_exe() { return build_file("instance_probe.exe"); }

fs::path fresh_dir(const std::string& name) {
  // The process id keeps test runs going on at once apart. Two calls with the same name in one run
  // answer the same directory, emptied again, so each end-to-end test starts without the files of
  // the one before. These overloads throw, so a directory still held by a running program fails
  // the test here.
  fs::path dir = fs::temp_directory_path() / (name + "-" + std::to_string(GetCurrentProcessId()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// A path as UTF-8 text, as the programs take it.
std::string u8(const fs::path& path) { return to_utf8(path.wstring()); }

// Only surrounds the argument: nothing inside is escaped, so an argument must neither hold a
// double quote nor end in a backslash, or the started program would split its command line
// differently.
std::string quote(const std::wstring& arg) { return "\"" + to_utf8(arg) + "\""; }

// Plain handles without a destructor: whoever calls start must pass the result to finish, which
// closes them. While started is true, info holds open process and thread handles; err_read is null
// unless standard error is captured.
struct Process {
  PROCESS_INFORMATION info{};
  HANDLE err_read = nullptr;
  bool started = false;
};

// Starts a program with the given arguments and working directory; its
// standard error goes to a pipe when capture_stderr is set.
Process start(const fs::path& program, const std::vector<std::string>& args, const fs::path& cwd,
              bool capture_stderr = false) {
  // The program's path goes first because the started program reads its argument zero from this
  // line; the hand-over tests expect to find it there.
  std::string line = quote(program.wstring());
  for (const auto& arg : args) line += " " + quote(to_wide(arg));
  // CreateProcessW may write into the command line it is given, so it gets a buffer of its own
  // rather than a constant string.
  std::wstring command = to_wide(line);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  Process p;
  HANDLE err_write = nullptr;
  if (capture_stderr) {
    // The pipe is made with both ends inheritable; the read end is then taken out again, so that
    // the child receives only the end it writes to.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    CreatePipe(&p.err_read, &err_write, &inherit, 0);
    SetHandleInformation(p.err_read, HANDLE_FLAG_INHERIT, 0);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdError = err_write;
    // STARTF_USESTDHANDLES replaces all three standard handles, so output and input have to be
    // passed on by hand although only standard error is redirected.
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  }
  p.started = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, capture_stderr, 0, nullptr, cwd.c_str(),
                             &startup, &p.info);
  // The child has its own copy of the write end by now. This one must be closed, or the read in
  // finish would never see the end of the pipe and would hang after the child had gone.
  if (err_write != nullptr) CloseHandle(err_write);
  EXPECT_TRUE(p.started) << to_utf8(command) << ": " << win32::error_text(GetLastError());
  return p;
}

// Waits for the process; answers its exit status and what it wrote to the
// captured standard error.
std::pair<DWORD, std::string> finish(Process& p, DWORD timeout_ms = 60000) {
  std::string err;
  // The pipe is drained before the process is waited for. The other way round, a child with more
  // to write than the pipe holds would block in its write and never end. The read stops once the
  // last write end is closed, normally when the child exits.
  if (p.err_read != nullptr) {
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(p.err_read, buffer, sizeof buffer, &n, nullptr) && n > 0) err.append(buffer, n);
    CloseHandle(p.err_read);
    p.err_read = nullptr;
  }
  // Stays as the answer for a process that never started, so a caller that expects status 0 fails
  // rather than passes by chance.
  DWORD status = 0xFFFFFFFF;
  if (p.started) {
    EXPECT_EQ(WaitForSingleObject(p.info.hProcess, timeout_ms), WAIT_OBJECT_0) << "the process did not end";
    GetExitCodeProcess(p.info.hProcess, &status);
    CloseHandle(p.info.hProcess);
    CloseHandle(p.info.hThread);
    // Marks the handles as closed: a second finish on the same process, or one after a failed
    // start, skips the wait and closes nothing twice.
    p.started = false;
  }
  return {status, err};
}

Json read_json(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  // Parsing without exceptions turns a missing, empty or half-written file into a discarded value.
  // That is no object, so the pollers below simply try again and the tests can check is_object.
  return Json::parse(text.str(), nullptr, false);
}

bool wait_for_file(const fs::path& path, std::chrono::seconds limit) {
  // The steady clock keeps the limit right when the system's time is set meanwhile. The file is
  // looked for before the clock, so one that is already there is found even with a limit of zero.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!fs::exists(path)) {
    if (std::chrono::steady_clock::now() > end) return false;
    Sleep(20);
  }
  return true;
}

// Polls the JSON file at path until its record of key satisfies holds, or
// the limit passes; answers whether it did.
bool wait_for_record(const fs::path& path, const std::string& key, std::chrono::seconds limit,
                     const std::function<bool(const Json&)>& holds) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const Json store = read_json(path);
    // The order of the tests matters: indexing a constant JSON object by a key it lacks is
    // undefined, so contains comes first, and holds is only given a record that is an object. A
    // store caught in the middle of being rewritten fails is_object and is read again.
    if (store.is_object() && store.contains(key) && store[key].is_object() && holds(store[key])) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    Sleep(50);
  }
}

std::string unique_identifier(const std::string& name) {
  // Names of claims are shared between processes; the process id keeps two test runs from taking
  // each other for a running instance.
  return "test." + name + "." + std::to_string(GetCurrentProcessId());
}

// ---------------------------------------------------------------- data directory

TEST(DataDirectory, IsTheRoamingAppDataFolderJoinedWithTheIdentifier) {
  // The environment's APPDATA names the same folder as the known folder.
  std::wstring appdata(32768, L'\0');
  // On success the call answers the length without the terminator, which trims the buffer to the
  // text. For an unset variable it answers 0, which leaves an empty string for the assertion below
  // to catch.
  appdata.resize(GetEnvironmentVariableW(L"APPDATA", appdata.data(), static_cast<DWORD>(appdata.size())));
  ASSERT_FALSE(appdata.empty());
  auto dir = Win32DataDirs().app_data_dir(APP_IDENTIFIER);
  ASSERT_TRUE(dir);
  // Compares the folders themselves and not their spelling, so a difference in case or a short
  // name in the variable does no harm.
  EXPECT_TRUE(fs::equivalent(dir->parent_path(), fs::path(appdata)));
  EXPECT_EQ(dir->filename(), fs::path(L"exchange.zorvan.desktop"));
  EXPECT_FALSE(Win32DataDirs().app_data_dir(""));
}

TEST(DataDirectory, TheWebViewsDataStaysOnTheMachineUnderLocalAppData) {
  // Caches and storage never roam with the user's profile; the shell's own
  // files (pop-outs, preferences) stay in the roaming folder.
  std::wstring local(32768, L'\0');
  local.resize(GetEnvironmentVariableW(L"LOCALAPPDATA", local.data(), static_cast<DWORD>(local.size())));
  ASSERT_FALSE(local.empty());
  auto dir = web_view_data_dir(APP_IDENTIFIER);
  ASSERT_TRUE(dir);
  EXPECT_TRUE(fs::equivalent(dir->parent_path(), fs::path(local)));
  EXPECT_EQ(dir->filename(), fs::path(L"exchange.zorvan.desktop"));
  auto roaming = Win32DataDirs().app_data_dir(APP_IDENTIFIER);
  ASSERT_TRUE(roaming);
  EXPECT_NE(dir->parent_path(), roaming->parent_path());
}

// ---------------------------------------------------------------- URL scheme

std::optional<std::wstring> registry_text(const std::wstring& key, const wchar_t* name) {
  DWORD bytes = 0;
  // Asks for the size only. A missing key, a missing value and a value of another type than REG_SZ
  // all end as nullopt; a null name reads the key's default value.
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::wstring value(bytes / sizeof(wchar_t), L'\0');
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, nullptr, value.data(), &bytes) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  // The size in bytes counts the terminator: for "abc" it is 8, so value starts with 4 characters
  // and is cut to 3 here. Without the cut, comparisons with plain strings would fail.
  value.resize(wcsnlen(value.c_str(), value.size()));
  return value;
}

TEST(SchemeRegistration, WritesTheUrlProtocolAndTheOpenCommandForTheCurrentUser) {
  RegistrySchemeRegistrar registrar;
  // Twice: registering again over an earlier registration is fine.
  for (int round = 0; round < 2; ++round) ASSERT_TRUE(registrar.register_schemes(APP_IDENTIFIER, {"zorvan"}));
  const std::wstring base = L"Software\\Classes\\zorvan";
  // Windows takes a class for a URL scheme by the presence of this value, not by its text. An
  // absent value is nullopt, which equals no string, so the check fails for it as well.
  EXPECT_EQ(registry_text(base, L"URL Protocol"), std::wstring());
  auto command = registry_text(base + L"\\shell\\open\\command", nullptr);
  ASSERT_TRUE(command);
  // The default value of the command key. The program's path is quoted because it may hold spaces,
  // and Windows puts the opened URL in place of %1, inside quotes of its own so that it stays one
  // argument.
  EXPECT_EQ(*command, L"\"" + executable_path()->wstring() + L"\" \"%1\"");
}

TEST(SchemeRegistration, QuotesTheProgramPathWhateverItHolds) {
  const struct {
    const wchar_t* path;
    const wchar_t* command;
  } cases[] = {
      {L"C:\\Program Files\\Zorvan Exchange\\zorvan-exchange.exe",
       L"\"C:\\Program Files\\Zorvan Exchange\\zorvan-exchange.exe\" \"%1\""},
      {L"D:\\100% sure\\z.exe", L"\"D:\\100% sure\\z.exe\" \"%1\""},
      {L"C:\\Users\\\u00e9l\u00e8ve\\z.exe", L"\"C:\\Users\\\u00e9l\u00e8ve\\z.exe\" \"%1\""},
  };
  // The path goes in exactly as it is: spaces and accented letters are kept, and the percent sign
  // of "100% sure" is not doubled.
  for (const auto& c : cases) EXPECT_EQ(scheme_open_command(c.path), c.command);
}

// ---------------------------------------------------------------- event loop

TEST(MessageLoop, RunsClosuresFromAnyThreadInOrderOnItsOwnThreadUntilQuit) {
  Win32EventLoop loop;
  std::vector<int> seen;
  // The vector needs no lock: it is filled by closures on the loop's thread and read after run has
  // returned. The poster may start before run does, so closures posted to a loop not yet running
  // must be kept too.
  std::atomic<bool> all_on_loop{true};
  std::thread poster([&] {
    for (int i = 0; i < 100; ++i) {
      loop.post([&, i] {
        all_on_loop = all_on_loop && loop.on_loop_thread();
        seen.push_back(i);
        // The last closure ends the loop from inside, so run can only answer 7 after the 99
        // closures before it have had their turn.
        if (i == 99) loop.quit(7);
      });
    }
  });
  EXPECT_EQ(loop.run(), 7);
  poster.join();
  ASSERT_EQ(seen.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)], i);
  EXPECT_TRUE(all_on_loop);
  // Once ended, nothing posted runs, and post says so.
  EXPECT_FALSE(loop.post([] { ADD_FAILURE() << "ran after the end"; }));
}

TEST(MessageLoop, BreaksWhatAnEndingLoopDropsUnrun) {
  Win32EventLoop loop;
  auto owned = std::make_shared<int>(1);
  std::weak_ptr<int> watch = owned;
  // Posted first, so the closure after it is still in the queue when the loop ends.
  loop.post([&] { loop.quit(0); });
  // Moving the pointer in leaves the closure as its only owner. The watch can therefore expire
  // only when the closure itself is destroyed, which must happen by the time run returns, while
  // the loop object still exists.
  loop.post([owned = std::move(owned)] { ADD_FAILURE() << "ran after quit"; });
  EXPECT_EQ(loop.run(), 0);
  EXPECT_TRUE(watch.expired());
}

TEST(MessageLoop, HoldsPostedClosuresBackWhileAModalLoopRuns) {
  Win32EventLoop loop;
  std::vector<int> order;
  std::atomic<bool> answered{false};
  // The order wanted: this closure notes 1 and enters the modal loop, the other thread posts the
  // closure that notes 3, the modal loop ends, and 2 is noted before 3 runs. Were the posted
  // closure run by the modal loop, the result would be 1, 3, 2.
  loop.post([&] {
    order.push_back(1);
    const DWORD loop_thread = GetCurrentThreadId();
    std::thread system([&] {
      loop.post([&] { order.push_back(3); });
      Sleep(100);  // the closure's message arrives while the first still waits
      // Set before the message is posted: GetMessageW sleeps until something arrives, and the loop
      // looks at the flag only after that. The empty message is what wakes it.
      answered = true;
      PostThreadMessageW(loop_thread, WM_NULL, 0, 0);
    });
    // A system dialog's modal loop: every message of the thread is dispatched.
    loop.run_modal([&] {
      MSG msg;
      while (!answered.load() && GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    });
    order.push_back(2);
    // A thread must be joined before its object goes out of scope, or the program is terminated.
    system.join();
    // Posted rather than called, so that it queues behind the closure that notes 3. Quitting at
    // once would drop that closure unrun, as the test above shows.
    loop.post([&] { loop.quit(0); });
  });
  EXPECT_EQ(loop.run(), 0);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

// ---------------------------------------------------------------- single instance

TEST(SingleInstance, TwoLaunchesAtOnceLeaveOneInstanceWithTheOthersArgumentsAndFolder) {
  const fs::path dir = fresh_dir("instance");
  for (int round = 0; round < 3; ++round) {
    // An identifier of its own for each round, so no round can meet a claim left by the one
    // before. Repeating the start gives the race several chances to go either way.
    const std::string id = unique_identifier("race" + std::to_string(round));
    const fs::path cwd_a = dir / ("a" + std::to_string(round)), cwd_b = dir / ("b" + std::to_string(round));
    fs::create_directories(cwd_a);
    fs::create_directories(cwd_b);
    const fs::path out_a = dir / ("a" + std::to_string(round) + ".json");
    const fs::path out_b = dir / ("b" + std::to_string(round) + ".json");
    // The space in "code=a b" and the extra argument show whether the boundaries between arguments
    // survive the hand-over.
    Process a = start(probe_exe(), {u8(out_a), id, "20000", "zorvan://one?code=a b", "x"}, cwd_a);
    Process b = start(probe_exe(), {u8(out_b), id, "20000", "zorvan://two"}, cwd_b);
    EXPECT_EQ(finish(a).first, 0u);
    EXPECT_EQ(finish(b).first, 0u);
    const Json ra = read_json(out_a), rb = read_json(out_b);
    ASSERT_TRUE(ra.is_object() && rb.is_object()) << ra.dump() << rb.dump();
    // Either launch may win. Should both call themselves primary, a is taken as the first and b
    // fails the check for secondary; should neither, b is taken as the first and fails the check
    // for primary.
    const bool a_first = ra.value("role", "") == "primary";
    const Json& primary = a_first ? ra : rb;
    const Json& secondary = a_first ? rb : ra;
    EXPECT_EQ(primary.value("role", ""), "primary");
    EXPECT_EQ(secondary.value("role", ""), "secondary");
    ASSERT_EQ(primary["received"].size(), 1u) << primary.dump();
    const Json& got = primary["received"][0];
    // What the first instance must have received is the other launch's whole command line,
    // beginning with the program's own path.
    const std::vector<std::string> want_args =
        a_first ? std::vector<std::string>{u8(probe_exe()), u8(out_b), id, "20000", "zorvan://two"}
                : std::vector<std::string>{u8(probe_exe()), u8(out_a), id, "20000", "zorvan://one?code=a b", "x"};
    EXPECT_EQ(got["args"].get<std::vector<std::string>>(), want_args);
    EXPECT_TRUE(fs::equivalent(fs::path(to_wide(got["cwd"].get<std::string>())), a_first ? cwd_b : cwd_a));
  }
}

TEST(SingleInstance, TheClaimOfAKilledInstanceDoesNotBlockTheNextLaunch) {
  const fs::path dir = fresh_dir("stale");
  const std::string id = unique_identifier("stale");
  Process held = start(probe_exe(), {u8((dir / "held.json")), id, "60000"}, dir);
  // The kill must come after the claim, or the test would show nothing: the probe's marker file is
  // waited for first.
  ASSERT_TRUE(wait_for_file(dir / "held.json.claimed", std::chrono::seconds(30)));
  TerminateProcess(held.info.hProcess, 9);
  // Waits until the killed process is really gone, so the next launch does not meet a claim that
  // is about to vanish.
  finish(held);
  Process next = start(probe_exe(), {u8((dir / "next.json")), id, "10"}, dir);
  EXPECT_EQ(finish(next).first, 0u);
  EXPECT_EQ(read_json(dir / "next.json").value("role", ""), "primary");
}

TEST(SingleInstance, ALaunchWhoseHandOverNobodyTakesStillEndsAsASecondLaunch) {
  // An instance holds the claim but never serves its pipe (hung at start).
  const std::string id = unique_identifier("hung");
  auto claim_name = instance_claim_name(id);
  ASSERT_TRUE(claim_name) << claim_name.error();
  // The mutex is created but not owned: that its name exists is enough to make the next claim a
  // second launch. No pipe is served here, so the hand-over finds nobody.
  HANDLE claim = CreateMutexW(nullptr, FALSE, claim_name->c_str());
  ASSERT_NE(claim, nullptr);
  PipeSingleInstance second([](HandOver) {});
  auto role = second.claim(id, {"zorvan-exchange.exe", "zorvan://auth?code=1"}, "C:\\");
  // Closed before the assertions, which return early on failure and would leave the claim standing
  // for the rest of the run.
  CloseHandle(claim);
  ASSERT_TRUE(role) << "a lost hand-over is no start-up failure: " << role.error();
  EXPECT_EQ(*role, SingleInstanceService::Role::secondary);
}

TEST(SingleInstance, TheShellHandsItsLaunchOverToTheRunningInstanceAndEndsWithStatusZero) {
  const fs::path dir = fresh_dir("handover");
  // The probe claims the shell's own identifier instead of a unique one, because the real shell is
  // launched below and must find that claim taken.
  Process running = start(probe_exe(), {u8((dir / "running.json")), std::string(APP_IDENTIFIER), "30000"}, dir);
  ASSERT_TRUE(wait_for_file(dir / "running.json.claimed", std::chrono::seconds(30)));
  const fs::path launch_dir = dir / "launched from";
  fs::create_directories(launch_dir);
  Process shell = start(shell_exe(), {"zorvan://auth?code=42"}, launch_dir);
  // The shell is waited for first: its end means the hand-over is over. The probe's result file is
  // read only after the probe has ended too, when it is complete.
  EXPECT_EQ(finish(shell).first, 0u);
  EXPECT_EQ(finish(running).first, 0u);
  const Json result = read_json(dir / "running.json");
  ASSERT_EQ(result["received"].size(), 1u) << result.dump();
  const Json& got = result["received"][0];
  ASSERT_EQ(got["args"].size(), 2u);
  EXPECT_TRUE(fs::equivalent(fs::path(to_wide(got["args"][0].get<std::string>())), shell_exe()));
  EXPECT_EQ(got["args"][1], "zorvan://auth?code=42");
  EXPECT_TRUE(fs::equivalent(fs::path(to_wide(got["cwd"].get<std::string>())), launch_dir));
}

// ---------------------------------------------------------------- executable resources

class ShellResources : public ::testing::Test {
 protected:
  void SetUp() override {
    // Loaded as data: no code of the shell runs, and the module serves only for looking up its
    // resources.
    module_ = LoadLibraryExW(shell_exe().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr) << win32::error_text(GetLastError());
  }
  void TearDown() override {
    // TearDown also runs when the assertion in SetUp failed, with module_ still null.
    if (module_ != nullptr) FreeLibrary(module_);
  }
  // The answered bytes belong to the loaded module and are valid until TearDown frees it. A
  // resource that is not found gives an empty span, which the size checks of the tests turn into a
  // failure.
  std::span<const std::uint8_t> resource(LPCWSTR type, LPCWSTR name) const {
    HRSRC found = FindResourceW(module_, name, type);
    if (found == nullptr) return {};
    HGLOBAL loaded = LoadResource(module_, found);
    return {static_cast<const std::uint8_t*>(LockResource(loaded)), SizeofResource(module_, found)};
  }
  HMODULE module_ = nullptr;
};

#pragma pack(push, 2)
// The layout of an entry as stored in the executable: 14 bytes, with bytes at offset 8 and id at
// offset 12. Default packing would round the size up to 16 and every entry after the first would
// be read from the wrong place.
struct GroupIconEntry {
  BYTE width, height, colours, reserved;
  WORD planes, bit_count;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

TEST_F(ShellResources, IconGroup32512HoldsAPngImageOfEverySize) {
  auto group = resource(RT_GROUP_ICON, MAKEINTRESOURCEW(32512));
  ASSERT_GE(group.size(), 6u);
  // The header is 6 bytes long and holds the count in its last two, low byte first. With six
  // images the group must be 6 + 6 * 14 = 90 bytes.
  const auto count = static_cast<std::size_t>(group[4] | (group[5] << 8));
  ASSERT_EQ(group.size(), 6 + count * sizeof(GroupIconEntry));
  std::vector<std::uint32_t> sizes;
  for (std::size_t i = 0; i < count; ++i) {
    GroupIconEntry entry;
    // Copied out because the entries lie at offsets that need not suit the alignment of the
    // structure.
    std::memcpy(&entry, group.data() + 6 + i * sizeof entry, sizeof entry);
    auto image = resource(RT_ICON, MAKEINTRESOURCEW(entry.id));
    ASSERT_EQ(image.size(), entry.bytes);
    static constexpr std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    ASSERT_GE(image.size(), sizeof signature);
    EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), image.begin())) << "image " << entry.id;
    auto decoded = decode_png(image);
    ASSERT_TRUE(decoded) << decoded.error();
    // The width is a single byte, which cannot hold 256; the format writes 0 for it.
    const std::uint32_t side = entry.width == 0 ? 256 : entry.width;
    EXPECT_EQ(decoded->width, side);
    EXPECT_EQ(decoded->height, side);
    sizes.push_back(side);
  }
  // The order of the images in the group is free, hence the sort. Comparing the whole list also
  // catches a size that is there twice.
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<std::uint32_t>{16, 24, 32, 48, 64, 256}));
}

TEST_F(ShellResources, DefaultWindowIconIsTheGroupAtTheSystemIconSize) {
  auto icon = default_window_icon(module_);
  ASSERT_TRUE(icon);
  // Asked from the system, since the standard icon size depends on the machine's scaling; a fixed
  // 32 would fail elsewhere.
  const SIZE standard = standard_icon_size();
  ASSERT_EQ(icon->width, static_cast<std::uint32_t>(standard.cx));
  ASSERT_EQ(icon->height, static_cast<std::uint32_t>(standard.cy));
  ASSERT_EQ(icon->rgba.size(), std::size_t{icon->width} * icon->height * 4);
  // The light tile: transparent corners around an opaque middle.
  const auto alpha = [&](std::uint32_t x, std::uint32_t y) { return icon->rgba[(y * icon->width + x) * 4 + 3]; };
  // Each pixel takes four bytes with alpha last: in an icon 32 wide, the middle pixel (16, 16) has
  // its alpha at (16 * 32 + 16) * 4 + 3 = 2115.
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(icon->width - 1, icon->height - 1), 0);
  EXPECT_EQ(alpha(icon->width / 2, icon->height / 2), 255);
}

TEST(WindowIcons, RgbaImagesBecomeIconsAndReadBackTheSame) {
  RgbaImage image{3, 2, {}};
  for (std::uint8_t i = 0; i < 6; ++i) {
    // The six pixels get alpha 0, 51, 102, 153, 204 and 255. The partly transparent ones would
    // show colours changed by blending, the unlike red and blue would show swapped channels, and
    // the first checks that even an invisible pixel keeps its colour.
    const std::uint8_t a = i == 0 ? 0 : static_cast<std::uint8_t>(i * 51);  // 0 to 255
    image.rgba.insert(image.rgba.end(), {static_cast<std::uint8_t>(i * 40), 7, static_cast<std::uint8_t>(250 - i), a});
  }
  HICON icon = icon_from_rgba(image);
  ASSERT_NE(icon, nullptr);
  auto back = rgba_from_icon(icon);
  DestroyIcon(icon);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 3u);
  EXPECT_EQ(back->height, 2u);
  EXPECT_EQ(back->rgba, image.rgba);

  // An image without pixels, and one of 2 by 2 with 15 bytes where 2 * 2 * 4 = 16 are needed: both
  // must be refused with a null icon.
  for (const RgbaImage& bad : {RgbaImage{}, RgbaImage{2, 2, std::vector<std::uint8_t>(15)}}) {
    EXPECT_EQ(icon_from_rgba(bad), nullptr);
  }
}

std::wstring version_string(const std::vector<BYTE>& block, const std::wstring& name) {
  void* value = nullptr;
  UINT length = 0;
  // The table's name is part of the path, so it has to match the one the executable's version
  // resource is written with.
  const std::wstring path = L"\\StringFileInfo\\000004b0\\" + name;
  if (!VerQueryValueW(block.data(), path.c_str(), &value, &length) || value == nullptr) return L"<missing>";
  // The value found points into block, so the text is copied out, and cut at its terminator, which
  // the length may count.
  return std::wstring(static_cast<const wchar_t*>(value), wcsnlen(static_cast<const wchar_t*>(value), length));
}

TEST(ShellVersion, ReadsBackAsZeroFiveZeroZeroWithTheProductStrings) {
  const std::wstring exe = shell_exe().wstring();
  const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), nullptr);
  ASSERT_GT(size, 0u) << win32::error_text(GetLastError());
  std::vector<BYTE> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, block.data()));
  // Will point into block, which must stay alive while the fields are read. Each field packs two
  // numbers of 16 bits, the first in the upper half: 0x00000005 is 0 and 5.
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00000005u);  // 0.5
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00000000u);  // .0.0
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00000005u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00000000u);
  const struct {
    const wchar_t* name;
    const wchar_t* value;
  } strings[] = {{L"FileVersion", L"0.5.0"},
                 {L"ProductVersion", L"0.5.0"},
                 {L"FileDescription", L"Zorvan Exchange"},
                 {L"ProductName", L"Zorvan Exchange"}};
  for (const auto& s : strings) EXPECT_EQ(version_string(block, s.name), s.value) << to_utf8(s.name);
}

TEST_F(ShellResources, ManifestAsksForCommonControlsSixPerMonitorScalingAndWindowsTen) {
  auto manifest = resource(RT_MANIFEST, MAKEINTRESOURCEW(1));
  // The manifest is searched as plain text, so the order of attributes and the spacing in it have
  // to match the strings below.
  const std::string text(manifest.begin(), manifest.end());
  EXPECT_NE(text.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos) << text;
  EXPECT_NE(text.find("processorArchitecture=\"*\" publicKeyToken=\"6595b64144ccf1df\""), std::string::npos);
  EXPECT_NE(text.find(">PerMonitorV2<"), std::string::npos);
  // Windows 10 and later only: the per-monitor calls need version 1607.
  EXPECT_NE(text.find("<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"), std::string::npos);
}

// ---------------------------------------------------------------- WebView2 windows

class RecordingSink final : public PlatformSink {
 public:
  void window_event(const std::string& label, WindowEventKind kind) override {
    events.push_back(label + (kind == WindowEventKind::resized ? ":resized"
                              : kind == WindowEventKind::moved ? ":moved"
                                                               : ":other"));
  }
  void window_closed(const std::string& label) override { closed.push_back(label); }
  // Calls from a page are dropped without an answer; these tests look only at window events and
  // closings.
  void command(CommandCall, std::shared_ptr<Reply>) override {}
  void hand_over(HandOver) override {}
  std::vector<std::string> events, closed;
};

TEST(WebViewWindow, OpensAtItsLogicalSizeTimesTheScaleAndReportsItsEnd) {
  Win32EventLoop loop;
  auto config = build_config();
  ASSERT_TRUE(config) << config.error();
  const fs::path profile = fresh_dir("profile");
  WebViewWindows windows(loop, *config, profile);
  RecordingSink sink;
  windows.set_sink(&sink);
  WindowOptions options;
  options.label = "popout-test";
  options.url = "about:blank";
  options.title = "Test";
  options.size = {400, 300};
  options.min_size = {200, 100};
  auto created = windows.create(options);
  // Only a missing runtime skips the test; any other failure is reported below. The decision hangs
  // on the wording of the error, so changing that text turns the skip into a failure.
  if (!created && created.error().find("WebView2 runtime is not installed") != std::string::npos) {
    GTEST_SKIP() << "needs a WebView2 runtime, which this system lacks: " << created.error();
  }
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(windows.labels(), std::vector<std::string>{"popout-test"});
  EXPECT_FALSE(windows.create(options)) << "a label is unique";
  auto scale = windows.scale_factor("popout-test");
  auto size = windows.inner_size("popout-test");
  ASSERT_TRUE(scale && size);
  // Sizes are given in logical units and reported in pixels: at a scale of 1.25, 400 by 300
  // becomes 500 by 375.
  EXPECT_EQ(size->width, static_cast<std::uint32_t>(std::lround(400 * *scale)));
  EXPECT_EQ(size->height, static_cast<std::uint32_t>(std::lround(300 * *scale)));
  EXPECT_TRUE(windows.set_always_on_top("popout-test", true));
  EXPECT_TRUE(windows.destroy("popout-test"));
  EXPECT_FALSE(windows.exists("popout-test"));
  // The loop is not run in between, so the closing has to be reported before destroy returns.
  EXPECT_EQ(sink.closed, std::vector<std::string>{"popout-test"});
  EXPECT_FALSE(windows.focus("popout-test"));
}

// ---------------------------------------------------------------- application identity

TEST(ApplicationIdentity, TheBackendGivesTheProcessTheApplicationIdentifierAsItsModelId) {
  auto config = build_config();
  ASSERT_TRUE(config) << config.error();
  RecordingSink sink;
  auto backend = make_win32_backend();
  ASSERT_TRUE(backend->init(*config, sink));
  PWSTR id = nullptr;
  const HRESULT hr = GetCurrentProcessExplicitAppUserModelID(&id);
  if (hr == E_NOTIMPL) GTEST_SKIP() << "this system does not report a process's application user model ID";
  ASSERT_EQ(hr, S_OK);
  // Copied first, because the system allocated the text and the next line gives it back.
  const std::wstring got = id;
  CoTaskMemFree(id);
  EXPECT_EQ(to_utf8(got), APP_IDENTIFIER);
}

// ---------------------------------------------------------------- the shell end to end on the stand-in runtime

class ShellEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fresh_dir("e2e");
    fs::copy_file(shell_exe(), dir / "zorvan-exchange.exe");
    fs::copy_file(build_file("stand_in/WebView2Loader.dll"), dir / "WebView2Loader.dll");
    auto data = Win32DataDirs().app_data_dir(APP_IDENTIFIER);
    ASSERT_TRUE(data);
    fs::create_directories(*data);
    store = *data / "popouts.json";
    // The shell keeps its pop-outs in the user's real data directory, so whatever is there is read
    // before it is removed and written back in TearDown. Without an earlier store, saved is no
    // object and TearDown only removes the file.
    saved = read_json(store);
    fs::remove(store);
  }
  void TearDown() override {
    fs::remove(store);
    if (saved.is_object()) std::ofstream(store) << saved.dump();
  }
  fs::path dir, store;
  Json saved;
};

TEST_F(ShellEndToEnd, StartsRestoresPopOutsTracksMovesKeepsAMinimizedOnesPlaceAndEndsWithItsLastWindow) {
  // The stream is a temporary, closed at the end of this statement, so the store is complete on
  // disk before the shell starts.
  std::ofstream(store)
      << R"({"chart":{"path":"/terminal/popout?id=1","title":"Chart","x":200,"y":150,"w":500,"h":400}})";
  Process shell = start(dir / "zorvan-exchange.exe", {}, dir, /*capture_stderr=*/true);
  HWND main = shell_window(shell.info.dwProcessId, L"Zorvan Exchange");
  HWND chart = shell_window(shell.info.dwProcessId, L"Chart");
  ASSERT_NE(main, nullptr) << "the main window";
  ASSERT_NE(chart, nullptr) << "the stored pop-out, restored at launch";
  RECT r{};
  GetWindowRect(chart, &r);
  EXPECT_EQ(r.left, 200);
  EXPECT_EQ(r.top, 150);

  // Moved by another program (as by the user): the store follows.
  ASSERT_TRUE(SetWindowPos(chart, nullptr, 320, 260, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE));
  // The store is written by another process in its own time, hence the polling instead of a single
  // read.
  EXPECT_TRUE(wait_for_record(store, "chart", std::chrono::seconds(20), [](const Json& record) {
    return record.value("x", 0.0) == 320 && record.value("y", 0.0) == 260;
  })) << read_json(store).dump();

  const Json placed = read_json(store)["chart"];
  // Only asks the other process to minimize, without waiting for it, so the state is polled below
  // before anything is concluded from the store.
  ShowWindowAsync(chart, SW_MINIMIZE);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!IsIconic(chart) && std::chrono::steady_clock::now() < end) Sleep(20);
  ASSERT_TRUE(IsIconic(chart));
  Sleep(1000);  // time enough for a report, were one made
  const Json minimized = read_json(store)["chart"];
  // Windows parks a minimized window far off the screen, near -32000, -32000. Had that been
  // stored, the next start would put the pop-out where nobody can see it.
  EXPECT_EQ(minimized, placed) << "a minimized pop-out keeps its place and size";

  // Ended while minimized (as at log-off): the pop-out comes back where it
  // was before.
  TerminateProcess(shell.info.hProcess, 1);
  // The first shell must be gone before the second starts, or the second would find the claim
  // taken and hand its launch over instead of opening windows.
  finish(shell);
  Process again = start(dir / "zorvan-exchange.exe", {}, dir);
  HWND back = shell_window(again.info.dwProcessId, L"Chart");
  ASSERT_NE(back, nullptr);
  GetWindowRect(back, &r);
  EXPECT_EQ(r.left, 320);
  EXPECT_EQ(r.top, 260);
  // The run ends with its last window, with status 0.
  PostMessageW(back, WM_CLOSE, 0, 0);
  PostMessageW(shell_window(again.info.dwProcessId, L"Zorvan Exchange"), WM_CLOSE, 0, 0);
  EXPECT_EQ(finish(again, 20000).first, 0u);
}

TEST_F(ShellEndToEnd, AWebViewThatCannotComeUpEndsTheStartWithTheFailFastMessage) {
  // The child takes a copy of this environment when it is created, so the variable is set just
  // before the start and removed right after it, and later tests start without it.
  SetEnvironmentVariableW(L"ZORVAN_STAND_IN_CONTROLLER_RESULT", L"80070005");
  Process shell = start(dir / "zorvan-exchange.exe", {}, dir, /*capture_stderr=*/true);
  SetEnvironmentVariableW(L"ZORVAN_STAND_IN_CONTROLLER_RESULT", nullptr);
  auto [status, err] = finish(shell);
  EXPECT_NE(status, 0u);
  // A search that may match only at position 0, so this asks whether the error text begins with
  // the message.
  EXPECT_EQ(err.rfind("Failed to setup app: the web view could not be created", 0), 0u) << err;
}

// A first start of the runtime makes its profile for seconds while the main
// window is on screen; the trader who closes it meanwhile ends the run as
// any close of the last window does.
TEST_F(ShellEndToEnd, ClosingTheMainWindowWhileItsWebViewComesEndsTheRunWithStatusZero) {
  SetEnvironmentVariableW(L"ZORVAN_STAND_IN_CONTROLLER_DELAY_MS", L"4000");
  Process shell = start(dir / "zorvan-exchange.exe", {}, dir, /*capture_stderr=*/true);
  SetEnvironmentVariableW(L"ZORVAN_STAND_IN_CONTROLLER_DELAY_MS", nullptr);
  HWND main = shell_window(shell.info.dwProcessId, L"Zorvan Exchange");
  ASSERT_NE(main, nullptr);
  PostMessageW(main, WM_CLOSE, 0, 0);
  auto [status, err] = finish(shell, 30000);
  EXPECT_EQ(status, 0u) << err;
  // Nothing on standard error: closing the window early must not be reported as a web view that
  // failed to come up.
  EXPECT_EQ(err, "");
}

// ---------------------------------------------------------------- start-up without a web view runtime

TEST(ShellStartUp, WithoutAWebViewRuntimeFailsFastNamingTheRuntime) {
  ASSERT_TRUE(fs::exists(shell_exe())) << shell_exe();
  // With a runtime on the machine the shell would start for real.
  HKEY key = nullptr;
  const bool runtime_installed =
      RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                    L"SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}", 0,
                    KEY_READ, &key) == ERROR_SUCCESS;
  // Opened only to see whether it exists; key stays null when it does not.
  if (key != nullptr) RegCloseKey(key);
  if (runtime_installed) GTEST_SKIP() << "a WebView2 runtime is installed on this machine";
  const fs::path dir = fresh_dir("failfast");
  Process shell = start(shell_exe(), {}, dir, /*capture_stderr=*/true);
  auto [status, err] = finish(shell);
  EXPECT_NE(status, 0u);
  EXPECT_EQ(err.rfind("Failed to setup app: ", 0), 0u) << err;
  // The check before fixes how the message begins; this one makes sure it also tells the reader
  // what is lacking.
  EXPECT_NE(err.find("WebView2 runtime"), std::string::npos) << err;
}

}  // namespace
}  // namespace zorvan::testing
