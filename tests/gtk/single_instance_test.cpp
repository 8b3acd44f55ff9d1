// The single-instance service across processes, on a private session bus
// (the test runs under dbus-run-session).
#include "platform/gtk/single_instance.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <optional>
#include <string>
#include <vector>

namespace zorvan {
namespace {

constexpr char IDENTIFIER[] = "exchange.zorvan.test";

struct Launch {
  std::string out;
  int status = -1;
};

// Runs the probe to its end without iterating the main context.
Launch run_probe(std::vector<std::string> args, std::vector<std::string> env, const char* cwd = nullptr) {
  args.insert(args.begin(), ZORVAN_INSTANCE_PROBE);
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  gchar** base = g_get_environ();
  for (auto& e : env) {
    auto eq = e.find('=');
    base = g_environ_setenv(base, e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), TRUE);
  }
  gchar* out = nullptr;
  Launch launch;
  EXPECT_TRUE(
      g_spawn_sync(cwd, argv.data(), base, G_SPAWN_DEFAULT, nullptr, nullptr, &out, nullptr, &launch.status, nullptr));
  g_strfreev(base);
  launch.out = out ? out : "";
  g_free(out);
  return launch;
}

TEST(SingleInstance, SecondLaunchHandsOverItsWholeCommandLineAndStepsAside) {
  ASSERT_NE(g_getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under dbus-run-session";
  std::optional<HandOver> received;
  std::string token;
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
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  gchar** env = g_environ_setenv(g_get_environ(), "DESKTOP_STARTUP_ID", "launcher-7_TIME1234", TRUE);
  GPid pid = 0;
  int out_fd = -1;
  ASSERT_TRUE(g_spawn_async_with_pipes("/tmp", argv.data(), env, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid,
                                       nullptr, &out_fd, nullptr, nullptr));
  g_strfreev(env);
  int status = -1;
  bool exited = false;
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
  gint64 deadline = g_get_monotonic_time() + 30 * G_USEC_PER_SEC;
  while (!(exited && received) && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
  ASSERT_TRUE(exited);
  ASSERT_TRUE(received);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  char buffer[64] = {};
  ssize_t n = ::read(out_fd, buffer, sizeof buffer - 1);
  ::close(out_fd);
  EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), "secondary\n");
  EXPECT_EQ(received->args, args) << "every argument, in order, untouched";
  EXPECT_EQ(received->cwd, "/tmp");
  EXPECT_EQ(token, "launcher-7_TIME1234");
}

TEST(SingleInstance, UnresponsiveFirstInstanceIsGivenUpAfterTheWait) {
  GAppSingleInstance primary([](HandOver, std::string) {});
  ASSERT_EQ(primary.claim(IDENTIFIER, {"first"}, "/").value_or(SingleInstanceService::Role::secondary),
            SingleInstanceService::Role::primary);
  // The main context is not iterated while the probe runs.
  auto launch = run_probe({"zorvan://late"}, {"ZORVAN_PROBE_WAIT_MS=300"});
  EXPECT_EQ(launch.out, "secondary\n");
  EXPECT_TRUE(WIFEXITED(launch.status) && WEXITSTATUS(launch.status) == 0);
}

TEST(SingleInstance, WithoutAReachableBusEachLaunchRunsAlone) {
  for (const char* address : {"unix:path=/nonexistent/zorvan-bus", "not-an-address"}) {
    auto launch = run_probe({}, {std::string("DBUS_SESSION_BUS_ADDRESS=") + address, "DISPLAY="});
    EXPECT_EQ(launch.out, "primary\n") << address;
    EXPECT_TRUE(WIFEXITED(launch.status) && WEXITSTATUS(launch.status) == 0) << address;
  }
}

}  // namespace
}  // namespace zorvan
