#include "platform/gtk/browser/dialog_stacking.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <vector>

namespace zorvan {

namespace {

constexpr const char* WATCHED_KEY = "zorvan-activity-watched";

// The dialogs now mapped, each held weakly: a finalized one leaves the list.
std::vector<GtkWindow*>& dialogs() {
  static std::vector<GtkWindow*> list;
  return list;
}

guint pending_update = 0;

// True while one of the shell's windows (a dialog included) is the active
// window of the desktop: the trader is in the shell, not in another program.
bool shell_is_active() {
  GList* windows = gtk_window_list_toplevels();
  bool active = false;
  for (GList* it = windows; it != nullptr && !active; it = it->next) {
    active = gtk_window_is_active(GTK_WINDOW(it->data)) != FALSE;
  }
  g_list_free(windows);
  return active;
}

// The dialogs stand over every window of the shell, a pinned pop-out included,
// only while the trader is in the shell; when another program is in front
// they are ordinary windows above their own window, which that program covers.
void update_dialogs() {
  const gboolean above = shell_is_active() ? TRUE : FALSE;
  for (GtkWindow* dialog : dialogs()) gtk_window_set_keep_above(dialog, above);
}

// Focus moves between two windows of the shell as one going inactive and the
// other active; the dialogs are updated once both are done.
void on_activity(GObject*, GParamSpec*, gpointer) {
  if (pending_update != 0) return;
  pending_update = g_idle_add(
      [](gpointer) -> gboolean {
        pending_update = 0;
        update_dialogs();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

void forget_dialog(gpointer, GObject* finalized) {
  auto& list = dialogs();
  list.erase(std::remove(list.begin(), list.end(), reinterpret_cast<GtkWindow*>(finalized)), list.end());
}

void add_dialog(GtkWindow* dialog) {
  auto& list = dialogs();
  if (std::find(list.begin(), list.end(), dialog) != list.end()) return;
  list.push_back(dialog);
  g_object_weak_ref(G_OBJECT(dialog), forget_dialog, nullptr);
  // A dialog only moves and closes: its window's minimize and maximize belong
  // to the window it stands for.
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(dialog))) {
    gdk_window_set_functions(gdk, static_cast<GdkWMFunction>(GDK_FUNC_MOVE | GDK_FUNC_RESIZE | GDK_FUNC_CLOSE));
    gdk_window_set_decorations(
        gdk, static_cast<GdkWMDecoration>(GDK_DECOR_BORDER | GDK_DECOR_RESIZEH | GDK_DECOR_TITLE | GDK_DECOR_MENU));
  }
}

// Every window GTK maps passes here, before it reaches the screen: each is
// watched for becoming active, and a dialog with a parent window joins the
// dialogs kept over the shell's windows.
gboolean on_map(GSignalInvocationHint*, guint n_params, const GValue* params, gpointer) {
  if (n_params < 1 || !G_VALUE_HOLDS_OBJECT(&params[0])) return TRUE;
  auto* object = static_cast<GObject*>(g_value_get_object(&params[0]));
  if (!GTK_IS_WINDOW(object)) return TRUE;
  GtkWindow* window = GTK_WINDOW(object);
  if (gtk_window_get_window_type(window) != GTK_WINDOW_TOPLEVEL) return TRUE;
  if (g_object_get_data(object, WATCHED_KEY) == nullptr) {
    g_object_set_data(object, WATCHED_KEY, GINT_TO_POINTER(1));
    g_signal_connect(object, "notify::is-active", G_CALLBACK(on_activity), nullptr);
  }
  if (gtk_window_get_transient_for(window) != nullptr &&
      gtk_window_get_type_hint(window) == GDK_WINDOW_TYPE_HINT_DIALOG) {
    add_dialog(window);
    gtk_window_set_keep_above(window, shell_is_active() ? TRUE : FALSE);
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
