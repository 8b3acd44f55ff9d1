#include "deeplink/router.h"

#include "config.h"
#include "platform/app.h"

namespace zorvan {

void route_link(App& app, std::string_view link) {
  auto address = build_sign_in_url(app.config().site_origin, link);
  if (!address) return;
  WindowService& windows = app.windows();
  if (!windows.exists(MAIN_WINDOW_LABEL)) return;
  // All three are always asked for, in this order; none stops the next.
  (void)windows.navigate(MAIN_WINDOW_LABEL, *address);
  (void)windows.unminimize(MAIN_WINDOW_LABEL);
  (void)windows.focus(MAIN_WINDOW_LABEL);
}

}  // namespace zorvan
