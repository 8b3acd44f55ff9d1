// Start-up and the set-up step.
#pragma once

#include <string>
#include <vector>

#include "platform/app.h"

namespace zorvan {

// The registrations, in their fixed order: single instance with its
// hand-over callback, the URL-scheme service, the command handler, the
// window-event handler and the set-up hook.
AppBuilder shell_builder(Backend& backend);

// Brings a freshly started shell to its working state: the saved icon, the
// scheme registration, the link subscription, the remembered pop-outs and the
// launch link, in that order. Every failure is ignored; always succeeds.
Status setup_shell(App& app);

// Builds the configuration on a thread of its own with an 8 MiB stack; a
// thread that cannot be created, or a configuration that cannot be built, is
// fatal.
Config build_config_on_own_thread();

// The whole start-up: registrations, configuration, build, run. Answers the
// exit status: 0 when the last window closed and for a second launch. Fatal
// start-up failures end the process at once.
int run_shell(Backend& backend, std::vector<std::string> argv, std::string cwd);

}  // namespace zorvan
