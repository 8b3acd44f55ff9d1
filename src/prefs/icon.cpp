#include "prefs/icon.h"

#include <memory>
#include <mutex>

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

// The variant's compiled-in image, decoded once: the images never change, and
// a switch then costs no decoding. Null when it does not decode.
std::shared_ptr<const RgbaImage> variant_image(bool dark) {
  static std::mutex mutex;
  static std::shared_ptr<const RgbaImage> images[2];
  static bool decoded[2] = {false, false};
  std::lock_guard lock(mutex);
  if (!decoded[dark]) {
    auto image = decode_png(dark ? resources::icon_dark_png() : resources::icon_light_png());
    if (image) images[dark] = std::make_shared<const RgbaImage>(std::move(*image));
    decoded[dark] = true;
  }
  return images[dark];
}

}  // namespace

void apply_app_icon(App& app, std::string_view variant) {
  WindowService& windows = app.windows();
  if (!windows.exists(MAIN_WINDOW_LABEL)) return;
  auto image = variant_image(variant == "dark");
  if (!image) return;
  (void)windows.set_icon(MAIN_WINDOW_LABEL, *image);
}

}  // namespace zorvan
