#include "platform/gtk/browser/user_activation.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <cstddef>
#include <set>

namespace zorvan {

namespace {

constexpr char ACTIVATION_KEY[] = "zorvan-user-activation";

struct Activation {
  // Counts the activations; each use remembers the count it took last.
  guint64 count = 0;
  std::array<guint64, static_cast<std::size_t>(ActivationUse::count)> taken{};
  // The keys down now, by hardware code: a key-press of one of them is the
  // keyboard's repeat.
  std::set<guint16> held;
};

Activation* activation_of(WebKitWebView* view) {
  return view == nullptr ? nullptr : static_cast<Activation*>(g_object_get_data(G_OBJECT(view), ACTIVATION_KEY));
}

// The user's own input reaching the view, before the page sees it.
gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  // A double click also sends a press of its own kind after its second plain press.
  if (event->type == GDK_BUTTON_PRESS) ++static_cast<Activation*>(data)->count;
  return FALSE;
}

gboolean on_touch(GtkWidget*, GdkEvent* event, gpointer data) {
  if (event->type == GDK_TOUCH_BEGIN) ++static_cast<Activation*>(data)->count;
  return FALSE;
}

gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* activation = static_cast<Activation*>(data);
  if (activation->held.insert(event->hardware_keycode).second) ++activation->count;
  return FALSE;
}

gboolean on_key_release(GtkWidget*, GdkEventKey* event, gpointer data) {
  static_cast<Activation*>(data)->held.erase(event->hardware_keycode);
  return FALSE;
}

// A key released while the view had no focus sends the view no release.
gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<Activation*>(data)->held.clear();
  return FALSE;
}

}  // namespace

void track_user_activation(WebKitWebView* view) {
  if (activation_of(view) != nullptr) return;
  auto* activation = new Activation;
  g_object_set_data_full(G_OBJECT(view), ACTIVATION_KEY, activation,
                         [](gpointer p) { delete static_cast<Activation*>(p); });
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), activation);
  g_signal_connect(view, "touch-event", G_CALLBACK(on_touch), activation);
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_key_press), activation);
  g_signal_connect(view, "key-release-event", G_CALLBACK(on_key_release), activation);
  g_signal_connect(view, "focus-out-event", G_CALLBACK(on_focus_out), activation);
}

bool activation_unused(WebKitWebView* view, ActivationUse use) {
  const Activation* activation = activation_of(view);
  return activation != nullptr && activation->count > activation->taken[static_cast<std::size_t>(use)];
}

void take_activation(WebKitWebView* view, ActivationUse use) {
  if (Activation* activation = activation_of(view))
    activation->taken[static_cast<std::size_t>(use)] = activation->count;
}

}  // namespace zorvan
