// A launch of its own for the single-instance test: claims the test
// identifier with its whole command line and prints the role it got. With
// ZORVAN_PROBE_HOLD_MS, a primary then stays for that long and prints one
// line for each hand-over it takes: "hand-over <argument count> <cwd>".
#include <glib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/gtk/instance/single_instance.h"

int main(int argc, char** argv) {
  const char* wait = std::getenv("ZORVAN_PROBE_WAIT_MS");
  const char* hold = std::getenv("ZORVAN_PROBE_HOLD_MS");
  zorvan::GAppSingleInstance instance(
      [](zorvan::HandOver hand_over, std::string) {
        std::printf("hand-over %zu %s\n", hand_over.args.size(), hand_over.cwd.c_str());
        std::fflush(stdout);
      },
      std::chrono::milliseconds(wait ? std::atoi(wait) : 10000));
  std::string cwd;
  if (char* dir = ::getcwd(nullptr, 0)) {
    cwd = dir;
    std::free(dir);
  }
  auto role = instance.claim("exchange.zorvan.test", std::vector<std::string>(argv, argv + argc), cwd);
  if (!role) {
    std::printf("error: %s\n", role.error().c_str());
    return 2;
  }
  std::printf("%s\n", *role == zorvan::SingleInstanceService::Role::primary ? "primary" : "secondary");
  std::fflush(stdout);
  if (hold != nullptr && *role == zorvan::SingleInstanceService::Role::primary) {
    gint64 end = g_get_monotonic_time() + std::atoll(hold) * 1000;
    while (g_get_monotonic_time() < end) {
      if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
  }
  return 0;
}
