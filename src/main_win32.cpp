// The shell's entry point on Windows: the run with this build's update checks.
#include "platform/win32/win32_shell.h"

int main() { return zorvan::win32::run_win32_shell_of_process(zorvan::win32::release_updater_options()); }
