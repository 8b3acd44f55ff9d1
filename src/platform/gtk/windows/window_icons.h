// The icons the shell's windows carry: the application's own as every
// window's default, and the images set on single windows, converted for GTK.
#pragma once

#include <vector>

#include "platform/types.h"

typedef struct _GdkPixbuf GdkPixbuf;

namespace zorvan {

class WindowIcons {
 public:
  WindowIcons() = default;
  ~WindowIcons();
  WindowIcons(const WindowIcons&) = delete;
  WindowIcons& operator=(const WindowIcons&) = delete;

  // The image as windows carry it, owned here; null when its pixels do not
  // match its width and height. Made once per image: switching between a few
  // icons converts each of them only the first time.
  GdkPixbuf* pixbuf(const RgbaImage& icon);

  // Makes the application's icon, in its light design, the default of every
  // window without an icon of its own (pop-outs, page windows, dialogs)
  // rather than the theme's blank window. Once; later calls do nothing.
  void wear_application_icon();

 private:
  struct Icon {
    RgbaImage image;
    GdkPixbuf* pixbuf = nullptr;  // owned
  };
  std::vector<Icon> icons_;  // the icons used last, newest last
  bool application_icon_set_ = false;
};

}  // namespace zorvan
