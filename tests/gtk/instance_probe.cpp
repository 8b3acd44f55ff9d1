// A launch of its own for the single-instance test: claims the test
// identifier with its whole command line and prints the role it got.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/gtk/single_instance.h"

int main(int argc, char** argv) {
  const char* wait = std::getenv("ZORVAN_PROBE_WAIT_MS");
  zorvan::GAppSingleInstance instance([](zorvan::HandOver, std::string) {},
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
  return 0;
}
