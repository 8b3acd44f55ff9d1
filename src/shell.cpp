#include "shell.h"

#include <pthread.h>

#include <cstring>
#include <optional>

#include "commands.h"
#include "config.h"
#include "data_file_saves.h"
#include "deeplink/router.h"
#include "deeplink/second_instance.h"
#include "json_file.h"
#include "platform/fail_fast.h"
#include "popout/restore.h"
#include "popout/store.h"
#include "popout/tracking.h"
#include "prefs/icon.h"
#include "prefs/prefs.h"

namespace zorvan {

AppBuilder shell_builder(Backend& backend) {
  AppBuilder builder(backend);
  builder.single_instance(handle_second_instance)
      .deep_link()
      .commands(handle_command)
      .on_window_events(track_popout_window_events)
      .setup(setup_shell);
  return builder;
}

Status setup_shell(App& app) {
  // Temporary files of an earlier shell that ended in the middle of a write.
  // Only one shell runs for the user, so every other process's file is stale.
  for (const auto& path : {popouts_path(app), prefs_path(app)}) {
    if (path) remove_stale_temporary_files(*path);
  }
  // 1. The saved icon variant; "light" keeps the default window icon.
  if (std::string variant = read_app_icon(app); variant != "light") apply_app_icon(app, variant);
  // 2. Register the scheme with the desktop; a refusal changes nothing here.
  (void)app.deep_links().register_schemes();
  // 3. Route every link announced from now on.
  app.deep_links().subscribe([](App& a, const std::vector<std::string>& links) {
    for (const auto& link : links) route_link(a, link);
  });
  // 4. Re-open the remembered pop-outs.
  restore_all_popouts(app, [](std::size_t) {});
  // 5. The launch link, after the pop-outs so the main window ends up in front.
  if (auto links = app.deep_links().current_links()) {
    for (const auto& link : *links) route_link(app, link);
  }
  return ok();
}

namespace {

constexpr std::size_t CONFIG_STACK_BYTES = 8 * 1024 * 1024;

void* build_config_thread(void* out) {
  auto config = build_config();
  if (!config) fail_fast("failed to build the configuration: " + config.error());
  static_cast<std::optional<Config>*>(out)->emplace(std::move(*config));
  return nullptr;
}

}  // namespace

Config build_config_on_own_thread() {
  std::optional<Config> config;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, CONFIG_STACK_BYTES);
  pthread_t thread;
  int error = pthread_create(&thread, &attr, build_config_thread, &config);
  pthread_attr_destroy(&attr);
  if (error != 0) fail_fast(std::string("unable to create thread with 8MiB stack: ") + std::strerror(error));
  pthread_join(thread, nullptr);
  return std::move(*config);
}

int run_shell(Backend& backend, std::vector<std::string> argv, std::string cwd) {
  AppBuilder builder = shell_builder(backend);
  Config config = build_config_on_own_thread();
  auto app = builder.build(std::move(config), std::move(argv), std::move(cwd));
  if (!app) fail_fast("error while running " + std::string(PRODUCT_NAME) + ": " + app.error());
  if (!*app) return 0;  // handed over to the running instance
  int status = (*app)->run();
  backend.tasks().drain();
  // The data files' last saves reach the disk before the process ends.
  finish_data_file_saves();
  return status;
}

}  // namespace zorvan
