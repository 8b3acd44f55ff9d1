#include "platform/gtk/browser/dialog_stacking.h"

#include <gtk/gtk.h>

namespace zorvan {

namespace {

// Every window GTK maps passes here: a dialog with a parent window is put in
// the layer of always-on-top windows, where the window manager stacks it over
// those that were there before it.
gboolean on_map(GSignalInvocationHint*, guint n_params, const GValue* params, gpointer) {
  if (n_params < 1 || !G_VALUE_HOLDS_OBJECT(&params[0])) return TRUE;
  auto* object = static_cast<GObject*>(g_value_get_object(&params[0]));
  if (!GTK_IS_WINDOW(object)) return TRUE;
  GtkWindow* window = GTK_WINDOW(object);
  if (gtk_window_get_window_type(window) == GTK_WINDOW_TOPLEVEL && gtk_window_get_transient_for(window) != nullptr &&
      gtk_window_get_type_hint(window) == GDK_WINDOW_TYPE_HINT_DIALOG) {
    gtk_window_set_keep_above(window, TRUE);
  }
  return TRUE;  // stays for every later window
}

}  // namespace

void keep_dialogs_in_front() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  g_type_class_unref(g_type_class_ref(GTK_TYPE_WINDOW));
  guint map = g_signal_lookup("map", GTK_TYPE_WIDGET);
  if (map != 0) g_signal_add_emission_hook(map, 0, on_map, nullptr, nullptr);
}

}  // namespace zorvan
