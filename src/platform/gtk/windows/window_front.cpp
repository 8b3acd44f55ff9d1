#include "platform/gtk/windows/window_front.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace zorvan {

// Under X11 a window manager that keeps focus from being stolen puts a new
// window behind the focused one unless the new window says it comes from a
// later moment (its user time) than the focused window's last event; the X
// server's clock gives it that moment.
void show_in_front(GtkWindow* window) {
  GtkWidget* widget = GTK_WIDGET(window);
  guint32 time = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
  gtk_widget_realize(widget);
  GdkWindow* native = gtk_widget_get_window(widget);
  if (native != nullptr && GDK_IS_X11_WINDOW(native)) {
    time = gdk_x11_get_server_time(native);
    gdk_x11_window_set_user_time(native, time);
  }
#endif
  gtk_widget_show_all(widget);
  gtk_window_present_with_time(window, time);
}

}  // namespace zorvan
