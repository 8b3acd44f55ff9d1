// The shell's entry point: the real desktop backend and the start-up routine.
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/gtk/gtk_backend.h"
#include "shell.h"

int main(int argc, char** argv) {
  std::string cwd;
  if (char* dir = ::getcwd(nullptr, 0)) {
    cwd = dir;
    ::free(dir);
  }
  auto backend = zorvan::make_gtk_backend(argc, argv);
  return zorvan::run_shell(*backend, std::vector<std::string>(argv, argv + argc), cwd);
}
