// The single-instance service across processes, on a private session bus
// (the test runs under dbus-run-session).
#include "platform/gtk/instance/single_instance.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gtk/instance/local_instance_channel.h"

namespace zorvan {
namespace {

// Must be the same text as the identifier in instance_probe.cpp: with different ones, the probe
// and the in-process instance would not compete and both would be primary.
constexpr char IDENTIFIER[] = "exchange.zorvan.test";

// The status is the raw wait status, not the exit code: read it through WIFEXITED and WEXITSTATUS.
// It stays -1 when nothing was started.
struct Launch {
  std::string out;
  int status = -1;
};

// Runs the probe to its end without iterating the main context.
Launch run_probe(std::vector<std::string> args, std::vector<std::string> env, const char* cwd = nullptr) {
  // The program path becomes argv[0]. It has to go in before the pointers are taken, since the
  // insertion moves the strings.
  args.insert(args.begin(), ZORVAN_INSTANCE_PROBE);
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // A copy of the environment, so the changes reach the child alone. g_environ_setenv may move the
  // array, hence the assignment of its result each time.
  gchar** base = g_get_environ();
  for (auto& e : env) {
    // Splits at the first '=' only: "DBUS_SESSION_BUS_ADDRESS=unix:path=/x" gives the value
    // "unix:path=/x", with its own '=' kept.
    auto eq = e.find('=');
    base = g_environ_setenv(base, e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), TRUE);
  }
  gchar* out = nullptr;
  Launch launch;
  EXPECT_TRUE(
      g_spawn_sync(cwd, argv.data(), base, G_SPAWN_DEFAULT, nullptr, nullptr, &out, nullptr, &launch.status, nullptr));
  g_strfreev(base);
  // The output pointer is still null when the spawn failed, and a std::string must not be built
  // from null.
  launch.out = out ? out : "";
  g_free(out);
  return launch;
}

TEST(SingleInstance, SecondLaunchHandsOverItsWholeCommandLineAndStepsAside) {
  ASSERT_NE(g_getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under dbus-run-session";
  std::optional<HandOver> received;
  std::string token;
  // Runs from this process's main context, so nothing arrives until the loop further down iterates
  // it.
  GAppSingleInstance primary([&](HandOver h, std::string t) {
    received = std::move(h);
    token = std::move(t);
  });
  auto role = primary.claim(IDENTIFIER, {"first"}, "/");
  ASSERT_TRUE(role);
  ASSERT_EQ(*role, SingleInstanceService::Role::primary);

  // The second launch waits for this process's loop: run it asynchronously.
  std::vector<std::string> args{ZORVAN_INSTANCE_PROBE,    "--flag", "zorvan://x?code=1&next=/terminal", "--",
                                "--gapplication-service", ""};
  // The arguments are ones that are easily lost or acted on along the way: a "--" that option
  // parsers swallow, an option that GApplication itself understands, and an empty text at the end.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  gchar** env = g_environ_setenv(g_get_environ(), "DESKTOP_STARTUP_ID", "launcher-7_TIME1234", TRUE);
  GPid pid = 0;
  int out_fd = -1;
  // G_SPAWN_DO_NOT_REAP_CHILD leaves the child to the watch below; without it GLib would reap the
  // child itself and the exit status would be lost. The folder "/tmp" is what must come back as
  // the cwd.
  ASSERT_TRUE(g_spawn_async_with_pipes("/tmp", argv.data(), env, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid,
                                       nullptr, &out_fd, nullptr, nullptr));
  g_strfreev(env);
  int status = -1;
  bool exited = false;
  // Takes both result pointers through the single data argument of the watch. The watch owns it,
  // and the destroy function passed last frees it.
  struct Exit {
    int* status;
    bool* exited;
  };
  g_child_watch_add_full(
      G_PRIORITY_DEFAULT, pid,
      [](GPid, gint s, gpointer data) {
        auto* exit = static_cast<Exit*>(data);
        *exit->status = s;
        *exit->exited = true;
      },
      new Exit{&status, &exited}, [](gpointer data) { delete static_cast<Exit*>(data); });
  // The exit and the hand-over are seen by different sources in either order, so the loop needs
  // both before it stops.
  gint64 deadline = g_get_monotonic_time() + 30 * G_USEC_PER_SEC;
  while (!(exited && received) && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
  ASSERT_TRUE(exited);
  ASSERT_TRUE(received);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // One read is enough: the child has ended, and its ten bytes "secondary\n" already lie in the
  // pipe. One byte is left over as a terminator.
  char buffer[64] = {};
  ssize_t n = ::read(out_fd, buffer, sizeof buffer - 1);
  ::close(out_fd);
  EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), "secondary\n");
  // The expected list includes the probe's own path at the front, so six texts are compared.
  EXPECT_EQ(received->args, args) << "every argument, in order, untouched";
  EXPECT_EQ(received->cwd, "/tmp");
  EXPECT_EQ(token, "launcher-7_TIME1234");
}

TEST(SingleInstance, UnresponsiveFirstInstanceIsGivenUpAfterTheWait) {
  GAppSingleInstance primary([](HandOver, std::string) {});
  // value_or turns a failed claim into the wrong role, so the assertion fails instead of reading a
  // value that is not there. The other in-process claims use the same form.
  ASSERT_EQ(primary.claim(IDENTIFIER, {"first"}, "/").value_or(SingleInstanceService::Role::secondary),
            SingleInstanceService::Role::primary);
  // The main context is not iterated while the probe runs.
  auto launch = run_probe({"zorvan://late"}, {"ZORVAN_PROBE_WAIT_MS=300"});
  // After 300 ms without an answer the probe still has to report itself secondary and end with 0:
  // giving up the wait must not make it a second primary.
  EXPECT_EQ(launch.out, "secondary\n");
  EXPECT_TRUE(WIFEXITED(launch.status) && WEXITSTATUS(launch.status) == 0);
}

TEST(SingleInstance, WithoutAReachableBusEachLaunchRunsAlone) {
  // One address is well formed but leads nowhere, the other cannot be parsed. The probes run one
  // after the other and do not hold, so each finds no earlier instance and both become primary.
  for (const char* address : {"unix:path=/nonexistent/zorvan-bus", "not-an-address"}) {
    auto launch = run_probe({}, {std::string("DBUS_SESSION_BUS_ADDRESS=") + address, "DISPLAY="});
    EXPECT_EQ(launch.out, "primary\n") << address;
    EXPECT_TRUE(WIFEXITED(launch.status) && WEXITSTATUS(launch.status) == 0) << address;
  }
}

// ---------------------------------------------------------------- without a bus, and with one that comes and goes

constexpr char NO_BUS[] = "unix:path=/nonexistent/zorvan-bus";

// Sets an environment variable of this process for one scope.
class ScopedEnv {
 public:
  // Keeps the name as a pointer, so it must outlive the object; the callers pass literals. The old
  // value is copied, because the g_setenv that follows can invalidate what g_getenv returned.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = g_getenv(name)) old_ = old;
    g_setenv(name, value.c_str(), TRUE);
  }
  // A variable that was not set before is removed again rather than left empty, since the two can
  // mean different things to the code that reads it.
  ~ScopedEnv() {
    if (old_) {
      g_setenv(name_, old_->c_str(), TRUE);
    } else {
      g_unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Iterates the main context until done() or the time is up.
bool run_until(const std::function<bool()>& done, int seconds = 30) {
  // The product is computed as an int: 30 seconds give 30,000,000, and about 2,147 seconds is the
  // most that fits.
  gint64 deadline = g_get_monotonic_time() + seconds * G_USEC_PER_SEC;
  // The condition is checked before the first iteration, so one that already holds returns true
  // without dispatching anything.
  while (!done()) {
    if (g_get_monotonic_time() > deadline) return false;
    // Does not block in the context, because done() may look at things that wake no source, such
    // as a file that appears. The 1 ms sleep keeps the idle loop from using a whole core.
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return true;
}

// Iterates the main context for a while, so that what is pending is seen.
void spin(int ms) {
  gint64 end = g_get_monotonic_time() + ms * 1000;
  // Has no condition to end early: it serves where the test waits for a reaction that it cannot
  // observe directly.
  while (g_get_monotonic_time() < end) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
}

// A probe running beside this process's main context.
struct Probe {
  GPid pid = 0;
  int out_fd = -1;
  int status = -1;
  bool exited = false;
  std::string out;

  // Ends a probe that still holds when a test stops early. The pid check matters because kill with
  // pid 0 signals the caller's whole process group, and the exited check because a reaped pid may
  // belong to another process by now.
  ~Probe() {
    if (!exited && pid > 0) ::kill(pid, SIGKILL);
    if (out_fd >= 0) ::close(out_fd);
  }
  // Everything it printed, once it has ended.
  const std::string& output() {
    // Reads until end of file, so on a blocking pipe a call before the probe has ended would wait
    // for it. It appends to out, so the text that read_so_far collected earlier stays in front.
    char buffer[4096];
    ssize_t n = 0;
    while (out_fd >= 0 && (n = ::read(out_fd, buffer, sizeof buffer)) > 0)
      out.append(buffer, static_cast<std::size_t>(n));
    return out;
  }
  // False for a probe killed by a signal as well as for one that ended with 2 after a failed
  // claim.
  bool ended_well() const { return exited && WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

// Returns a pointer rather than a value because the child watch keeps the address of the Probe: it
// must not move, and must live until the exit has been dispatched.
std::unique_ptr<Probe> start_probe(std::vector<std::string> args, const std::vector<std::string>& env,
                                   const char* cwd = "/tmp") {
  args.insert(args.begin(), ZORVAN_INSTANCE_PROBE);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  gchar** envp = g_get_environ();
  for (const auto& e : env) {
    auto eq = e.find('=');
    envp = g_environ_setenv(envp, e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), TRUE);
  }
  auto probe = std::make_unique<Probe>();
  bool started = g_spawn_async_with_pipes(cwd, argv.data(), envp, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
                                          &probe->pid, nullptr, &probe->out_fd, nullptr, nullptr);
  g_strfreev(envp);
  EXPECT_TRUE(started);
  // Without a child there is nothing to watch. The caller gets a Probe whose exited never becomes
  // true.
  if (!started) return probe;
  // The exit is noticed only while the main context is iterated, so exited can change inside
  // run_until or spin but not between them.
  g_child_watch_add(
      probe->pid,
      [](GPid, gint status, gpointer data) {
        auto* p = static_cast<Probe*>(data);
        p->status = status;
        p->exited = true;
      },
      probe.get());
  return probe;
}

// What an in-process first instance takes.
struct Taken {
  // Both lists grow together: the token at an index belongs to the hand-over at the same index.
  std::vector<HandOver> hand_overs;
  std::vector<std::string> tokens;
};

// The callback refers to taken, so the Taken must be declared before the instance that uses it and
// is then destroyed after it.
GAppSingleInstance::HandOverFn collect(Taken& taken) {
  return [&taken](HandOver h, std::string token) {
    taken.hand_overs.push_back(std::move(h));
    taken.tokens.push_back(std::move(token));
  };
}

// A later launch of the probe against the in-process first instance: it
// must step aside with status 0 after its whole command line was taken.
void expect_handed_over(Taken& taken, const std::vector<std::string>& env, const std::string& what) {
  // The same Taken serves several launches in one test, so the new hand-over is recognised by
  // growth from this count and not by a fixed number.
  std::size_t before = taken.hand_overs.size();
  std::vector<std::string> args{"--flag", "zorvan://x?code=1&next=/terminal", "two words", ""};
  auto probe = start_probe(args, env, "/tmp");
  // A fatal failure here leaves only this function; the calling test goes on with its next step.
  ASSERT_TRUE(run_until([&] { return probe->exited && taken.hand_overs.size() > before; })) << what;
  EXPECT_TRUE(probe->ended_well()) << what;
  EXPECT_EQ(probe->output(), "secondary\n") << what;
  // The probe hands over its whole argv, program path included, so the path is added before the
  // comparison.
  args.insert(args.begin(), ZORVAN_INSTANCE_PROBE);
  EXPECT_EQ(taken.hand_overs.back().args, args) << what;
  EXPECT_EQ(taken.hand_overs.back().cwd, "/tmp") << what;
  // Catches a launch that was delivered twice, for example once over the bus and once over the
  // socket.
  EXPECT_EQ(taken.hand_overs.size(), before + 1) << what << ": taken once";
}

TEST(SingleInstance, WithoutAReachableBusALaterLaunchHandsOverThroughTheSocket) {
  for (const char* address : {NO_BUS, "not-an-address"}) {
    // Gives the in-process instance the unreachable address too; the probe gets it through its own
    // list below. At the end of each round the primary goes first, then Taken, then this, so the
    // next claim starts afresh.
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", address);
    Taken taken;
    GAppSingleInstance primary(collect(taken));
    ASSERT_EQ(primary.claim(IDENTIFIER, {"first"}, "/").value_or(SingleInstanceService::Role::secondary),
              SingleInstanceService::Role::primary)
        << address;
    expect_handed_over(
        taken, {std::string("DBUS_SESSION_BUS_ADDRESS=") + address, "DISPLAY=", "DESKTOP_STARTUP_ID=launcher-9_TIME77"},
        address);
    // The startup id has to arrive by the socket as well as it does by the bus.
    EXPECT_EQ(taken.tokens.back(), "launcher-9_TIME77") << address;
  }
}

TEST(SingleInstance, LaunchesAtTheSameInstantLeaveExactlyOneRunning) {
  const char* session = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_NE(session, nullptr) << "run under dbus-run-session";
  for (std::string address : {std::string(session), std::string(NO_BUS)}) {
    std::vector<std::unique_ptr<Probe>> probes;
    // Nothing waits between the starts, so the six claims overlap. The hold of 4000 ms keeps the
    // winner there long enough to take the other five.
    for (int i = 0; i < 6; ++i) {
      probes.push_back(start_probe({"zorvan://x?code=" + std::to_string(i)},
                                   {"DBUS_SESSION_BUS_ADDRESS=" + address, "DISPLAY=", "ZORVAN_PROBE_HOLD_MS=4000"}));
    }
    ASSERT_TRUE(run_until([&] {
      for (auto& p : probes)
        if (!p->exited) return false;
      return true;
    }));
    std::vector<std::string> primaries;
    int secondaries = 0;
    for (auto& p : probes) {
      EXPECT_TRUE(p->ended_well()) << address;
      const std::string& out = p->output();
      // The winner's text continues with its hand-over lines, so only its start is compared here;
      // a secondary prints exactly one line.
      if (out.starts_with("primary\n")) primaries.push_back(out);
      if (out == "secondary\n") ++secondaries;
    }
    ASSERT_EQ(primaries.size(), 1u) << address;
    EXPECT_EQ(secondaries, 5) << address;
    std::string expected = "primary\n";
    // Two arguments each: the probe's path and its address. The folder is the default of
    // start_probe. Five such lines are expected, one for each launch that stepped aside.
    for (int i = 0; i < 5; ++i) expected += "hand-over 2 /tmp\n";
    EXPECT_EQ(primaries[0], expected) << address << ": every later launch reached the one that runs";
  }
}

TEST(SingleInstance, AKilledFirstInstanceLeavesNothingThatHoldsUpTheNext) {
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", NO_BUS);
  // A hold of 60 seconds means the probe is still there as primary when the kill comes, and cannot
  // leave by itself and tidy up.
  auto first = start_probe({}, {std::string("DBUS_SESSION_BUS_ADDRESS=") + NO_BUS, "ZORVAN_PROBE_HOLD_MS=60000"});
  std::string seen;
  // Takes one byte at a time and stops at the newline. The probe flushes this line only after its
  // claim has returned, so the lock and the socket are in place by then.
  ASSERT_TRUE(run_until([&] {
    char c;
    while (seen.find('\n') == std::string::npos && ::read(first->out_fd, &c, 1) == 1) seen += c;
    return seen.find('\n') != std::string::npos;
  }));
  ASSERT_EQ(seen, "primary\n");
  ::kill(first->pid, SIGKILL);
  // The kernel gives up a process's locks as it ends, so the next claim must not start before the
  // exit is seen.
  ASSERT_TRUE(run_until([&] { return first->exited; }));
  // Worked out from this process's environment, which the probe inherited, so both mean the same
  // folder. The file matters because bind fails on a path that already exists: the next instance
  // has to deal with it.
  auto socket = default_instance_dir(IDENTIFIER) / "instance.sock";
  ASSERT_TRUE(std::filesystem::exists(socket)) << "the killed instance's socket is left behind";

  Taken taken;
  GAppSingleInstance next(collect(taken));
  ASSERT_EQ(next.claim(IDENTIFIER, {"next"}, "/").value_or(SingleInstanceService::Role::secondary),
            SingleInstanceService::Role::primary);
  expect_handed_over(taken, {std::string("DBUS_SESSION_BUS_ADDRESS=") + NO_BUS}, "after the kill");
}

// A session bus of the test's own, at a fixed address, that can be stopped
// and started again.
class PrivateBus {
 public:
  // The address depends on the folder alone, so a bus started again is found where the earlier one
  // was.
  explicit PrivateBus(std::filesystem::path dir) : dir_(std::move(dir)) {}
  ~PrivateBus() { stop(); }
  std::string address() const { return "unix:path=" + (dir_ / "bus").string(); }
  bool start() {
    // A socket file left by the earlier daemon would make the wait below succeed at once, before
    // the new daemon is there.
    std::filesystem::remove(dir_ / "bus");
    std::string listen = "--address=" + address();
    // With --nofork the daemon stays the process that was started, so pid_ is the one that stop()
    // has to signal.
    std::vector<char*> argv{const_cast<char*>("dbus-daemon"), const_cast<char*>("--session"),
                            const_cast<char*>("--nofork"), listen.data(), nullptr};
    if (!g_spawn_async(nullptr, argv.data(), nullptr, static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH), nullptr, nullptr,
                       &pid_, nullptr)) {
      return false;
    }
    // The socket file appearing is taken as the sign that the daemon is up.
    return run_until([&] { return std::filesystem::exists(dir_ / "bus"); }, 10);
  }
  void stop() {
    // Makes a second call do nothing, as when the destructor follows an explicit stop(), and keeps
    // 0 from reaching kill.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
  bool name_has_owner(const char* name) const {
    // Opens a connection of its own for each question, apart from the one under test. The message
    // bus flag makes GLib send the Hello call that a bus requires before any other.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    // An unreachable bus counts as "no owner", so run_until can keep asking while the daemon comes
    // up.
    if (bus == nullptr) return false;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    // The "(b)" format writes a gboolean, which is wider than a bool, so a bool here would be
    // overrun.
    gboolean owned = FALSE;
    if (reply != nullptr) {
      g_variant_get(reply, "(b)", &owned);
      g_variant_unref(reply);
    }
    g_object_unref(bus);
    return owned != FALSE;
  }

 private:
  std::filesystem::path dir_;
  GPid pid_ = 0;
};

TEST(SingleInstance, TheClaimOnTheBusComesBackWheneverTheBusDoes) {
  char pattern[] = "/tmp/zorvan-bus-XXXXXX";
  ASSERT_NE(g_mkdtemp(pattern), nullptr);
  std::filesystem::path dir(pattern);
  PrivateBus bus(dir);
  ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address());
  std::vector<std::string> env{"DBUS_SESSION_BUS_ADDRESS=" + bus.address(), "DISPLAY="};

  // Started while the bus is not there yet.
  Taken taken;
  GAppSingleInstance primary(collect(taken), std::chrono::seconds(10), std::chrono::milliseconds(50));
  ASSERT_EQ(primary.claim(IDENTIFIER, {"first"}, "/").value_or(SingleInstanceService::Role::secondary),
            SingleInstanceService::Role::primary);
  // No daemon has run yet, so this launch can reach the first instance only through the socket.
  expect_handed_over(taken, env, "before the bus");

  for (const char* round : {"the bus comes up", "the bus restarts"}) {
    ASSERT_TRUE(bus.start()) << round;
    // Waiting for the owner also iterates the context in which the first instance can claim the
    // name again; the launch that follows therefore meets a bus that knows it.
    EXPECT_TRUE(run_until([&] { return bus.name_has_owner(IDENTIFIER); }, 20)) << round << ": the name is taken back";
    expect_handed_over(taken, env, round);
    bus.stop();
    // The bus is gone: this process goes on, and launches still find it.
    spin(300);
    // GDBus by default ends a process whose shared session connection closes, so getting this far
    // is already part of the check.
    expect_handed_over(taken, env, std::string(round) + ", then goes away");
  }
  std::filesystem::remove_all(dir);
}

// ---------------------------------------------------------------- whatever the folders

// Reads what the probe printed so far, without waiting.
std::string read_so_far(Probe& probe) {
  char buffer[4096];
  // Keeps the other flags and adds O_NONBLOCK to the reading end, where it stays: an empty pipe
  // then ends the loop with an error instead of blocking. A later output() still collects
  // everything, provided the probe has ended.
  int flags = ::fcntl(probe.out_fd, F_GETFL);
  ::fcntl(probe.out_fd, F_SETFL, flags | O_NONBLOCK);
  ssize_t n = 0;
  while ((n = ::read(probe.out_fd, buffer, sizeof buffer)) > 0) probe.out.append(buffer, static_cast<std::size_t>(n));
  return probe.out;
}

TEST(SingleInstance, OneShellWhateverTheLockFoldersAndTheBus) {
  const char* session = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_NE(session, nullptr) << "run under dbus-run-session";
  namespace fs = std::filesystem;
  // Each state: how it is made in a fresh folder, and the runtime and cache
  // folders the first and the later launch see.
  struct State {
    const char* what;
    std::function<void(const fs::path& root)> make;
    std::string first_runtime, later_runtime, cache;  // relative to the root, or absolute
    bool usable;                                      // the first launch can use some private folder
    std::string later_cache = {};                     // the later launch's, when not cache
  };
  // Folders cannot be made under /proc, not even by root, so this works whichever user runs the
  // test.
  const std::string unusable = "/proc/zorvan-no-such-folder";
  std::vector<State> states{
      {"runtime folder usable", [](const fs::path&) {}, "run", "run", "cache", true},
      {"runtime folder where nothing can be made", [](const fs::path&) {}, unusable, unusable, "cache", true},
      {"the later launch cannot use the runtime folder the first one uses", [](const fs::path&) {}, "run", unusable,
       "cache", true},
      {"the later launch sees another runtime folder", [](const fs::path&) {}, "run", "run2", "cache", true},
      {"a link in place of the lock folder",
       [](const fs::path& root) {
         fs::create_directories(root / "run");
         fs::create_directories(root / "elsewhere");
         fs::create_symlink(root / "elsewhere", root / "run" / IDENTIFIER);
       },
       "run", "run", "cache", true},
      {"a link in place of the lock file",
       [](const fs::path& root) {
         fs::create_directories(root / "run" / IDENTIFIER);
         // The target does not exist: a lock file opened for creation through the link would bring
         // it into being, which the check at the end looks for.
         fs::create_symlink(root / "elsewhere-lock", root / "run" / IDENTIFIER / "instance.lock");
       },
       "run", "run", "cache", true},
      {"a socket path too long for an address", [](const fs::path&) {}, std::string(120, 'r'), std::string(120, 'r'),
       "cache", true},
      {"no folder can be used", [](const fs::path&) {}, unusable, unusable, unusable, false},
      {"the first launch can use no folder, the later one can", [](const fs::path&) {}, unusable, "run", unusable,
       false, "cache"},
  };
  // Only root can give a folder to another user, so this state is left out for everyone else.
  if (geteuid() == 0) {
    states.push_back({"the lock folder is another user's",
                      [](const fs::path& root) {
                        fs::create_directories(root / "run" / IDENTIFIER);
                        ASSERT_EQ(::chown((root / "run" / IDENTIFIER).c_str(), 65534, 65534), 0);
                      },
                      "run", "run", "cache", true});
  }
  for (const auto& state : states) {
    for (const std::string& bus : {std::string(session), std::string(NO_BUS)}) {
      const std::string what = std::string(state.what) + (bus == NO_BUS ? ", no bus" : ", with a bus");
      char pattern[] = "/tmp/zorvan-folders-XXXXXX";
      ASSERT_NE(g_mkdtemp(pattern), nullptr);
      const fs::path root(pattern);
      state.make(root);
      // Absolute paths, such as the unusable one, pass unchanged, while "run" becomes a folder
      // below the fresh root.
      auto place = [&](const std::string& p) { return p.starts_with("/") ? p : (root / p).string(); };
      auto env = [&](const std::string& runtime, const std::string& cache) {
        return std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=" + bus,
                                        "DISPLAY=", "XDG_RUNTIME_DIR=" + place(runtime),
                                        "XDG_CACHE_HOME=" + place(cache), "ZORVAN_PROBE_HOLD_MS=3000"};
      };
      auto first = start_probe({"first"}, env(state.first_runtime, state.cache));
      // Also stops on an exit, so a first launch that fails ends the wait at once and is judged
      // below.
      ASSERT_TRUE(run_until([&] { return read_so_far(*first).find('\n') != std::string::npos || first->exited; }));
      // With a bus, the same states go on to the ordinary checks: the bus alone must then settle
      // who is first.
      if (!state.usable && bus == NO_BUS) {
        // Nothing can tell whether a shell runs: no launch starts one.
        ASSERT_TRUE(run_until([&] { return first->exited; }));
        EXPECT_TRUE(read_so_far(*first).starts_with("error: ")) << what << ": " << first->out;
        EXPECT_TRUE(WIFEXITED(first->status) && WEXITSTATUS(first->status) == 2) << what;
        fs::remove_all(root);
        continue;
      }
      ASSERT_EQ(read_so_far(*first), "primary\n") << what;
      // In the last state the later launch has usable folders that the first could not lock. A
      // free lock there must not make it primary, since the first is known on the bus.
      auto later = start_probe({"later", "zorvan://x"},
                               env(state.later_runtime, state.later_cache.empty() ? state.cache : state.later_cache));
      // The first launch leaves by itself after its 3000 ms hold; only then can output() read to
      // the end of the pipe.
      ASSERT_TRUE(run_until([&] { return later->exited && first->exited; })) << what;
      EXPECT_EQ(later->output(), "secondary\n") << what;
      // Three arguments: the probe's path, "later" and the address. The exact comparison also
      // rules out a second delivery.
      EXPECT_EQ(first->output(), "primary\nhand-over 3 /tmp\n") << what << ": the later launch reached the first";
      EXPECT_FALSE(fs::exists(root / "elsewhere" / "instance.lock")) << what << ": nothing through a link";
      EXPECT_FALSE(fs::exists(root / "elsewhere-lock")) << what << ": nothing through a link";
      fs::remove_all(root);
    }
  }
}

}  // namespace
}  // namespace zorvan
