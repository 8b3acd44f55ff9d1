/*
 * Gives a window its keyboard shortcuts, filters its page's context menu, and lets the page close
 * or name the window. One record per window, owned by that window, is handed to the key, close,
 * message and title handlers; the menu handler works from the signal's arguments alone. A
 * handler's TRUE ends the signal there, while FALSE lets GTK or WebKit carry on with it.
 */
#include "platform/gtk/browser/keys_menu.h"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "browser/behaviour.h"
#include "config.h"
#include "platform/gtk/browser/crash_page.h"
#include "platform/gtk/browser/find_bar.h"
#include "platform/gtk/browser/links_out.h"
#include "platform/gtk/browser/load_error_page.h"
#include "platform/gtk/browser/page_close_protocol.h"

namespace zorvan {

namespace {

// Borrowed pointers plus a copy of the label. find_bar is null only until the attach step fills
// it, before any signal is connected, so the handlers use it unchecked.
struct WindowKeys {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  FindBar* find_bar = nullptr;
  std::string label;
};

// ---- keys

void print_page(WindowKeys& k) {
  WebKitPrintOperation* print = webkit_print_operation_new(k.view);
  webkit_print_operation_run_dialog(print, k.window);
  g_object_unref(print);
}

// Connected on the window, this runs before GTK's own key handling passes the key to the focused
// widget, so a shortcut taken here reaches neither the page nor the find entry.
gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto& k = *static_cast<WindowKeys*>(data);
  // The mask drops Caps Lock and Num Lock, which would otherwise defeat the exact comparisons
  // below. Shift stays in, so Ctrl+Shift+P is not Ctrl+P and does not print.
  const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
  // With Shift or Caps Lock the key arrives as a capital: Ctrl+Shift+R comes in as R and matches
  // only once lowered.
  const guint key = gdk_keyval_to_lower(event->keyval);
  const bool ctrl = mods == GDK_CONTROL_MASK;
  const bool alt = mods == GDK_MOD1_MASK;
  if ((key == GDK_KEY_F5 && (mods == 0 || ctrl)) ||
      (key == GDK_KEY_r && (ctrl || mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK)))) {
    reload_page(k.view);
  } else if ((alt && key == GDK_KEY_Left) || key == GDK_KEY_Back) {
    // The error page gets the first say; the view's own history moves only when that call returns
    // false.
    if (!go_back_from_load_error_page(k.view)) webkit_web_view_go_back(k.view);
  } else if ((alt && key == GDK_KEY_Right) || key == GDK_KEY_Forward) {
    webkit_web_view_go_forward(k.view);
  } else if (ctrl && key == GDK_KEY_p) {
    print_page(k);
  } else if (ctrl && key == GDK_KEY_f) {
    // Escape is taken only while the bar is open; otherwise it goes on to the page.
    open_find_bar(*k.find_bar);
  } else if (key == GDK_KEY_Escape && mods == 0 && find_bar_open(*k.find_bar)) {
    close_find_bar(*k.find_bar);
  } else {
    return FALSE;
  }
  return TRUE;
}

// ---- context menu

bool kept(WebKitContextMenuAction action) {
  // An allow-list: an action not named here is dropped from the menu.
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
      return true;
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
      return is_test_build();
    default:
      return false;
  }
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
  // The copy holds a reference to each item, because emptying the menu releases the menu's own and
  // the kept items are appended again below.
  GList* items = g_list_copy_deep(
      webkit_context_menu_get_items(menu),
      [](gconstpointer item, gpointer) { return static_cast<gpointer>(g_object_ref(G_OBJECT(item))); }, nullptr);
  webkit_context_menu_remove_all(menu);

  const gchar* link = webkit_hit_test_result_context_is_link(hit) ? webkit_hit_test_result_get_link_uri(hit) : nullptr;
  if (link != nullptr && (g_str_has_prefix(link, "https:") || g_str_has_prefix(link, "http:"))) {
    // The link travels as the action's string target, so the handler needs no data that must
    // outlive this call. The menu item keeps the action alive after the unref.
    GSimpleAction* open = g_simple_action_new("open-link-in-browser", G_VARIANT_TYPE_STRING);
    g_signal_connect(open, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* uri, gpointer) {
                       if (uri != nullptr) open_in_default_browser(g_variant_get_string(uri, nullptr));
                     }),
                     nullptr);
    webkit_context_menu_append(menu, webkit_context_menu_item_new_from_gaction(G_ACTION(open), "Open Link in Browser",
                                                                               g_variant_new_string(link)));
    g_object_unref(open);
  }
  // Kept entries in their order; a separator only between two of them.
  bool separator_due = false;
  for (GList* it = items; it != nullptr; it = it->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(it->data);
    if (webkit_context_menu_item_is_separator(item)) {
      separator_due = true;
      continue;
    }
    // A dropped entry leaves separator_due set. Back, separator, Copy, separator, separator,
    // Select All becomes Copy, separator, Select All: the first separator meets an empty menu, and
    // the other two merge into one.
    if (!kept(webkit_context_menu_item_get_stock_action(item))) continue;
    if (separator_due && webkit_context_menu_get_n_items(menu) > 0) {
      webkit_context_menu_append(menu, webkit_context_menu_item_new_separator());
    }
    separator_due = false;
    webkit_context_menu_append(menu, item);
  }
  g_list_free_full(items, g_object_unref);
  // Nothing left: no menu at all rather than an empty one.
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

// ---- window.close()

void on_page_close(WebKitWebView*, gpointer data) {
  auto& k = *static_cast<WindowKeys*>(data);
  // As if the user had closed the window: the close request goes through
  // the same path as the window's close button.
  if (page_may_close_window(k.label)) gtk_window_close(k.window);
}

// The top document's window.close(), as the web-process extension reports it.
gboolean on_page_message(WebKitWebView* view, WebKitUserMessage* message, gpointer data) {
  if (g_strcmp0(webkit_user_message_get_name(message), page_close_protocol::CLOSE_MESSAGE) != 0) return FALSE;
  // Takes the same route as the view's "close" signal, so the label check applies to both.
  on_page_close(view, data);
  return TRUE;
}

// A plain window shows its page's title, so that several of them can be told apart.
void on_title(WebKitWebView* view, GParamSpec*, gpointer data) {
  // While the page has no title, the window keeps the one it had.
  const gchar* title = webkit_web_view_get_title(view);
  if (title != nullptr && *title != '\0') gtk_window_set_title(static_cast<WindowKeys*>(data)->window, title);
}

}  // namespace

void attach_keys_and_menu(GtkWindow* window, WebKitWebView* view, const std::string& label) {
  auto* keys = new WindowKeys{window, view, nullptr, label};
  g_object_set_data_full(G_OBJECT(window), "zorvan-window-keys", keys,
                         [](gpointer p) { delete static_cast<WindowKeys*>(p); });
  // The view must already sit directly in the window, since this call takes it out and puts it
  // back inside an overlay.
  keys->find_bar = add_find_bar(window, view);
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key), keys);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(view, "close", G_CALLBACK(on_page_close), keys);
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_page_message), keys);
  if (label.starts_with("page-")) g_signal_connect(view, "notify::title", G_CALLBACK(on_title), keys);
  // Inspect Element needs the developer extras, which only test builds turn on.
  if (is_test_build()) webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view), TRUE);
}

}  // namespace zorvan
