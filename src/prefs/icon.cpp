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

namespace {

// The variant's compiled-in image, decoded on first use and kept for the run:
// the images never change, and a switch then costs no decoding. Null when it
// does not decode.
const RgbaImage* variant_image(bool dark) {
  if (dark) {
    static const auto image = decode_png(resources::icon_dark_png());
    return image ? &*image : nullptr;
  }
  static const auto image = decode_png(resources::icon_light_png());
  return image ? &*image : nullptr;
}

}  // namespace

void apply_app_icon(App& app, std::string_view variant) {
  WindowService& windows = app.windows();
  if (!windows.exists(MAIN_WINDOW_LABEL)) return;
  const RgbaImage* image = variant_image(variant == "dark");
  if (!image) return;
  (void)windows.set_icon(MAIN_WINDOW_LABEL, *image);
}

}  // namespace zorvan
