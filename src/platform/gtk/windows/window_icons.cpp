#include "platform/gtk/windows/window_icons.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

#include "prefs/icon.h"
#include "resources.h"

namespace zorvan {

namespace {

// A pixbuf with a copy of the image's pixels; null when the image is empty or
// its pixel data does not match its size.
GdkPixbuf* pixbuf_from(const RgbaImage& icon) {
  constexpr std::uint32_t largest = 1u << 14;
  if (icon.width == 0 || icon.height == 0 || icon.width > largest || icon.height > largest) return nullptr;
  if (icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) return nullptr;
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  auto width = static_cast<int>(icon.width);
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, width, static_cast<int>(icon.height), width * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

// X11 carries a window's icons in one property that GDK caps at 262,144 values
// and silently drops an image that does not fit, so a 512 x 512 image would
// leave the window with no icon at all. Larger images go over scaled down.
// Answers a new reference.
GdkPixbuf* window_icon(GdkPixbuf* pixbuf) {
  constexpr int largest_side = 256;
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  if (width <= largest_side && height <= largest_side) return GDK_PIXBUF(g_object_ref(pixbuf));
  const double scale = static_cast<double>(largest_side) / std::max(width, height);
  GdkPixbuf* smaller =
      gdk_pixbuf_scale_simple(pixbuf, std::max(1, static_cast<int>(std::lround(width * scale))),
                              std::max(1, static_cast<int>(std::lround(height * scale))), GDK_INTERP_HYPER);
  return smaller != nullptr ? smaller : GDK_PIXBUF(g_object_ref(pixbuf));
}

}  // namespace

WindowIcons::~WindowIcons() {
  for (auto& icon : icons_) g_object_unref(icon.pixbuf);
}

GdkPixbuf* WindowIcons::pixbuf(const RgbaImage& icon) {
  // The windows' default icon and the light and dark icons; a fourth
  // replaces the one used longest ago.
  constexpr std::size_t kept = 3;
  auto same = [&](const Icon& held) {
    return held.image.width == icon.width && held.image.height == icon.height && held.image.rgba == icon.rgba;
  };
  if (auto found = std::find_if(icons_.begin(), icons_.end(), same); found != icons_.end()) {
    std::rotate(found, found + 1, icons_.end());
    return icons_.back().pixbuf;
  }
  GdkPixbuf* pixbuf = pixbuf_from(icon);
  if (pixbuf == nullptr) return nullptr;
  GdkPixbuf* shown = window_icon(pixbuf);
  g_object_unref(pixbuf);
  if (icons_.size() == kept) {
    g_object_unref(icons_.front().pixbuf);
    icons_.erase(icons_.begin());
  }
  icons_.push_back({icon, shown});
  return shown;
}

void WindowIcons::wear_application_icon() {
  // A window's own icon (the main window's variant) stands above the default.
  if (application_icon_set_) return;
  application_icon_set_ = true;
  auto icon = decode_png(resources::icon_window_png());
  if (!icon) return;
  if (GdkPixbuf* shown = pixbuf(*icon)) gtk_window_set_default_icon(shown);
}

}  // namespace zorvan
