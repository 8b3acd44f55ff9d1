// What the running shell does with the command line of a later launch.
#pragma once

#include <string>
#include <vector>

namespace zorvan {

class App;

// Routes every argument that starts with "zorvan://" (program path included,
// in order), then unminimizes and focuses the main window. The URL-scheme
// service has already checked the same arguments before this is called. The
// working directory is not used.
void handle_second_instance(App& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace zorvan
