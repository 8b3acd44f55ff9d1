// The find bar on a real web view (run under Xvfb): what it says as the
// trader types and steps through the matches, and how the matches look.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/gtk/browser/keys_menu.h"

namespace zorvan {
namespace {

// Runs the loop until done() holds or a generous bound passes; answers done().
bool run_until(const std::function<bool()>& done, int seconds = 30) {
  const gint64 end = g_get_monotonic_time() + gint64{seconds} * G_USEC_PER_SEC;
  while (!done() && g_get_monotonic_time() < end) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return done();
}

template <typename T>
T* find_child(GtkWidget* widget, const char* name = nullptr) {
  if (G_TYPE_CHECK_INSTANCE_TYPE(widget, T::type()) &&
      (name == nullptr || g_strcmp0(gtk_widget_get_name(widget), name) == 0)) {
    return reinterpret_cast<T*>(widget);
  }
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  T* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* it = children; it != nullptr && found == nullptr; it = it->next) {
    found = find_child<T>(GTK_WIDGET(it->data), name);
  }
  g_list_free(children);
  return found;
}

struct Entry {
  static GType type() { return GTK_TYPE_SEARCH_ENTRY; }
};
struct Label {
  static GType type() { return GTK_TYPE_LABEL; }
};

struct Look {
  // Columns of the view's top rows by what is painted there: 'Y' where the
  // engine's yellow match mark shows, 'O' where the current match stands out.
  std::string runs;
  int accent_at = -1;  // the first column in the accent
};

Look painted(WebKitWebView* view) {
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(view));
  const int width = gtk_widget_get_allocated_width(GTK_WIDGET(view));
  GdkPixbuf* pixels = gdk_pixbuf_get_from_window(window, 0, 0, width, 60);
  if (pixels == nullptr) return {"no pixels"};
  const int stride = gdk_pixbuf_get_rowstride(pixels);
  const int channels = gdk_pixbuf_get_n_channels(pixels);
  const guchar* data = gdk_pixbuf_get_pixels(pixels);
  Look look;
  char last = '-';
  for (int x = 0; x < width; ++x) {
    char kind = '-';
    for (int y = 0; y < 60 && kind == '-'; ++y) {
      const guchar* p = data + y * stride + x * channels;
      if (p[0] > 200 && p[1] > 200 && p[2] < 100) kind = 'Y';
      if (p[0] > 200 && p[1] > 120 && p[1] < 180 && p[2] < 60) kind = 'O';
    }
    if (kind != last && kind != '-') look.runs += kind;
    if (kind == 'O' && look.accent_at < 0) look.accent_at = x;
    last = kind;
  }
  g_object_unref(pixels);
  return look;
}

TEST(FindBar, SaysWhereItIsAndOnlyTheCurrentMatchStandsOut) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 900, 300);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  attach_keys_and_menu(GTK_WINDOW(window), view, "main");
  gtk_widget_show_all(window);
  bool loaded = false;
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
                     if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                   }),
                   &loaded);
  webkit_web_view_load_html(view,
                            "<body style='margin:0;background:#0B1220;color:#fff;font:40px sans-serif'>"
                            "alpha one alpha two alpha three</body>",
                            "https://exchange.zorvan.example/terminal");
  ASSERT_TRUE(run_until([&] { return loaded; }));

  GdkEvent* ctrl_f = gdk_event_new(GDK_KEY_PRESS);
  ctrl_f->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
  ctrl_f->key.keyval = GDK_KEY_f;
  ctrl_f->key.state = GDK_CONTROL_MASK;
  gboolean handled = FALSE;
  g_signal_emit_by_name(window, "key-press-event", ctrl_f, &handled);
  gdk_event_free(ctrl_f);
  ASSERT_TRUE(handled);

  GtkWidget* entry = reinterpret_cast<GtkWidget*>(find_child<Entry>(window));
  GtkLabel* status = reinterpret_cast<GtkLabel*>(find_child<Label>(window, "find-status"));
  ASSERT_NE(entry, nullptr);
  ASSERT_NE(status, nullptr);
  ASSERT_TRUE(gtk_widget_is_visible(entry));

  struct Step {
    std::string type;  // text for the entry, or "\n" for Enter, "\b" for Shift+Enter
    std::string says;
  };
  const std::vector<Step> steps = {
      {"alpha", "1 of 3"}, {"\n", "2 of 3"},      {"\n", "3 of 3"}, {"\n", "1 of 3"},     {"\b", "3 of 3"},
      {"\b", "2 of 3"},    {"ALPHA T", "1 of 2"}, {"\n", "2 of 2"}, {"zzz", "Not found"}, {"", ""},
  };
  std::map<std::string, int> accent_at;  // where the accent was, by what the bar said
  for (const auto& s : steps) {
    if (s.type == "\n") {
      g_signal_emit_by_name(entry, "activate");
    } else if (s.type == "\b") {
      g_signal_emit_by_name(entry, "previous-match");
    } else {
      gtk_entry_set_text(GTK_ENTRY(entry), s.type.c_str());
    }
    run_until([&] { return false; }, 1);  // the entry waits a moment before it searches
    EXPECT_TRUE(run_until([&] { return gtk_label_get_text(status) == s.says; }))
        << "after "
        << (s.type == "\n"   ? "Enter"
            : s.type == "\b" ? "Shift+Enter"
                             : s.type)
        << ": " << gtk_label_get_text(status) << ", want " << s.says;
    if (s.says.ends_with(" of 3")) {
      // The current match is painted in the accent, where it was the last
      // time the bar said the same, elsewhere otherwise; no other match is
      // marked.
      const auto seen = accent_at.find(s.says);
      auto where_expected = [&](const Look& l) {
        if (seen != accent_at.end()) return l.accent_at == seen->second;
        for (const auto& [says, at] : accent_at) {
          if (l.accent_at == at) return false;
        }
        return true;
      };
      Look look;
      run_until([&] { return (look = painted(view)).runs == "O" && where_expected(look); }, 10);
      EXPECT_EQ(look.runs, "O") << "at " << s.says;
      EXPECT_TRUE(where_expected(look)) << "at " << s.says << ": the accent at column " << look.accent_at;
      accent_at.emplace(s.says, look.accent_at);
    }
  }
  // The matches are in the order the bar counts them.
  EXPECT_LT(accent_at["1 of 3"], accent_at["2 of 3"]);
  EXPECT_LT(accent_at["2 of 3"], accent_at["3 of 3"]);
  gtk_widget_destroy(window);
}

}  // namespace
}  // namespace zorvan

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
