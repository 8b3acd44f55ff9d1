#include "deeplink/second_instance.h"

#include "config.h"
#include "deeplink/router.h"
#include "platform/app.h"

namespace zorvan {

void handle_second_instance(App& app, const std::vector<std::string>& args, const std::string& /*cwd*/) {
  // A sole link argument was already routed by the URL-scheme service's own
  // check; routing it again here is intended, so the window ends up on the
  // address of the last link either way.
  for (const std::string& arg : args) {
    if (arg.starts_with(DEEP_LINK_PREFIX)) route_link(app, arg);
  }
  WindowService& windows = app.windows();
  if (!windows.exists(MAIN_WINDOW_LABEL)) return;
  (void)windows.unminimize(MAIN_WINDOW_LABEL);
  (void)windows.focus(MAIN_WINDOW_LABEL);
}

}  // namespace zorvan
