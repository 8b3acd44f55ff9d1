#include "prefs/icon.h"

#include "config.h"
#include "platform/app.h"
#include "prefs/prefs.h"
#include "resources.h"

namespace zorvan {

std::string get_app_icon(App& app) { return read_app_icon(app); }

Result<std::string> set_app_icon(App& app, const std::string& variant) {
  if (variant != "dark" && variant != "light") return fail("variant must be light or dark");
  save_app_icon(app, variant);
  apply_app_icon(app, variant);
  return variant;
}

void apply_app_icon(App& app, std::string_view variant) {
  auto png = variant == "dark" ? resources::icon_dark_png() : resources::icon_light_png();
  WindowService& windows = app.windows();
  if (!windows.exists(MAIN_WINDOW_LABEL)) return;
  auto image = decode_png(png);
  if (!image) return;
  (void)windows.set_icon(MAIN_WINDOW_LABEL, *image);
}

}  // namespace zorvan
