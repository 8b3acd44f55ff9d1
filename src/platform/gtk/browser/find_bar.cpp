#include "platform/gtk/browser/find_bar.h"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>

#include "browser/find_position.h"

namespace zorvan {

namespace {

constexpr guint32 FIND_OPTIONS = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;

// The current match is the page's selection while the bar is open; this
// paints it in the shell's accent with dark text, readable on the
// terminal's dark pages and on light ones alike. The engine lightens an
// opaque selection colour as if it lay over white, which turns the accent
// brown on a dark page; a colour with an alpha of its own is painted as
// given, so the accent carries one that is all but opaque.
constexpr const char* CURRENT_MATCH_STYLE =
    "::selection { background-color: rgba(255, 152, 0, 0.99) !important; color: #0b1220 !important; }";

enum class Step { search, next, previous };

}  // namespace

class FindBar {
 public:
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  GtkWidget* bar = nullptr;
  GtkWidget* entry = nullptr;
  GtkWidget* status = nullptr;
  WebKitUserStyleSheet* style = nullptr;  // owned; in the view while the bar is open
  FindPosition position;
  // The steps asked of the engine whose outcome has not come yet, oldest
  // first: each outcome answers the oldest.
  std::deque<Step> asked;

  ~FindBar() {
    if (style != nullptr) webkit_user_style_sheet_unref(style);
  }

  WebKitFindController* finder() const { return webkit_web_view_get_find_controller(view); }
  bool has_text() const {
    const gchar* text = gtk_entry_get_text(GTK_ENTRY(entry));
    return text != nullptr && *text != '\0';
  }
  void show_position() const { gtk_label_set_text(GTK_LABEL(status), position.words().c_str()); }
};

namespace {

void find_text(FindBar& b) {
  if (!b.has_text()) {
    webkit_find_controller_search_finish(b.finder());
    b.position.clear();
    b.show_position();
    return;
  }
  b.asked.push_back(Step::search);
  webkit_find_controller_search(b.finder(), gtk_entry_get_text(GTK_ENTRY(b.entry)), FIND_OPTIONS, G_MAXUINT);
}

void step(FindBar& b, Step s) {
  if (!b.has_text()) return;
  b.asked.push_back(s);
  if (s == Step::previous) {
    webkit_find_controller_search_previous(b.finder());
  } else {
    webkit_find_controller_search_next(b.finder());
  }
}

void on_found(WebKitFindController* finder, guint count, gpointer data) {
  auto& b = *static_cast<FindBar*>(data);
  if (b.asked.empty()) return;
  const Step s = b.asked.front();
  b.asked.pop_front();
  switch (s) {
    case Step::search:
      b.position.found(count);
      // A new search marks every match; the marks go again, and the first
      // match stays selected, the one that stands out.
      webkit_find_controller_search_finish(finder);
      break;
    case Step::next:
      b.position.next();
      break;
    case Step::previous:
      b.position.previous();
      break;
  }
  b.show_position();
}

void on_not_found(WebKitFindController*, gpointer data) {
  auto& b = *static_cast<FindBar*>(data);
  if (b.asked.empty()) return;
  b.asked.pop_front();
  b.position.not_found();
  b.show_position();
}

}  // namespace

FindBar* add_find_bar(GtkWindow* window, WebKitWebView* view) {
  auto* b = new FindBar;
  b->window = window;
  b->view = view;
  g_object_set_data_full(G_OBJECT(window), "zorvan-find-bar", b, [](gpointer p) { delete static_cast<FindBar*>(p); });
  b->style = webkit_user_style_sheet_new(CURRENT_MATCH_STYLE, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                         WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);

  // The view goes into an overlay, and the find bar floats over its top right.
  GtkWidget* view_widget = GTK_WIDGET(view);
  GtkWidget* overlay = gtk_overlay_new();
  g_object_ref(view_widget);
  gtk_container_remove(GTK_CONTAINER(window), view_widget);
  gtk_container_add(GTK_CONTAINER(overlay), view_widget);
  g_object_unref(view_widget);
  gtk_container_add(GTK_CONTAINER(window), overlay);

  b->bar = gtk_frame_new(nullptr);
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  b->entry = gtk_search_entry_new();
  gtk_entry_set_placeholder_text(GTK_ENTRY(b->entry), "Find in page");
  gtk_entry_set_width_chars(GTK_ENTRY(b->entry), 28);
  b->status = gtk_label_new("");
  gtk_widget_set_name(b->status, "find-status");
  gtk_label_set_width_chars(GTK_LABEL(b->status), 10);
  gtk_widget_set_margin_end(b->status, 6);
  gtk_box_pack_start(GTK_BOX(row), b->entry, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(row), b->status, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(b->bar), row);
  gtk_widget_show_all(row);
  gtk_widget_set_halign(b->bar, GTK_ALIGN_END);
  gtk_widget_set_valign(b->bar, GTK_ALIGN_START);
  gtk_widget_set_margin_top(b->bar, 8);
  gtk_widget_set_margin_end(b->bar, 16);
  gtk_widget_set_no_show_all(b->bar, TRUE);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), b->bar);

  WebKitFindController* finder = webkit_web_view_get_find_controller(view);
  g_signal_connect(finder, "found-text", G_CALLBACK(on_found), b);
  g_signal_connect(finder, "failed-to-find-text", G_CALLBACK(on_not_found), b);
  g_signal_connect(b->entry, "search-changed",
                   G_CALLBACK(+[](GtkSearchEntry*, gpointer p) { find_text(*static_cast<FindBar*>(p)); }), b);
  g_signal_connect(b->entry, "activate",
                   G_CALLBACK(+[](GtkEntry*, gpointer p) { step(*static_cast<FindBar*>(p), Step::next); }), b);
  g_signal_connect(b->entry, "next-match",
                   G_CALLBACK(+[](GtkSearchEntry*, gpointer p) { step(*static_cast<FindBar*>(p), Step::next); }), b);
  g_signal_connect(b->entry, "previous-match",
                   G_CALLBACK(+[](GtkSearchEntry*, gpointer p) { step(*static_cast<FindBar*>(p), Step::previous); }),
                   b);
  // Shift+Enter goes back to the previous match (Enter alone is "activate").
  g_signal_connect(b->entry, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer p) -> gboolean {
                     const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
                     const bool enter = event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter ||
                                        event->keyval == GDK_KEY_ISO_Enter;
                     if (!enter || mods != GDK_SHIFT_MASK) return FALSE;
                     step(*static_cast<FindBar*>(p), Step::previous);
                     return TRUE;
                   }),
                   b);
  g_signal_connect(b->entry, "stop-search",
                   G_CALLBACK(+[](GtkSearchEntry*, gpointer p) { close_find_bar(*static_cast<FindBar*>(p)); }), b);
  return b;
}

void open_find_bar(FindBar& b) {
  if (!find_bar_open(b)) {
    webkit_user_content_manager_add_style_sheet(webkit_web_view_get_user_content_manager(b.view), b.style);
  }
  // The bar is left out of the window's show-all, so it is shown here itself.
  gtk_widget_show(b.bar);
  gtk_widget_grab_focus(b.entry);
  find_text(b);
}

void close_find_bar(FindBar& b) {
  webkit_find_controller_search_finish(b.finder());
  if (find_bar_open(b)) {
    webkit_user_content_manager_remove_style_sheet(webkit_web_view_get_user_content_manager(b.view), b.style);
  }
  gtk_widget_hide(b.bar);
  gtk_widget_grab_focus(GTK_WIDGET(b.view));
}

bool find_bar_open(const FindBar& b) { return gtk_widget_get_visible(b.bar) != FALSE; }

}  // namespace zorvan
