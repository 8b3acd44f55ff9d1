#include "platform/gtk/windows/gtk_windows.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "browser/behaviour.h"
#include "config.h"
#include "platform/gtk/bridge/bridge_host.h"
#include "platform/gtk/browser/crash_page.h"
#include "platform/gtk/browser/dialog_stacking.h"
#include "platform/gtk/browser/downloads.h"
#include "platform/gtk/browser/keys_menu.h"
#include "platform/gtk/browser/links_out.h"
#include "platform/gtk/browser/load_error_page.h"
#include "platform/gtk/browser/page_guard.h"
#include "platform/gtk/browser/permissions.h"
#include "platform/gtk/windows/geometry_batch.h"
#include "platform/gtk/windows/view_relations.h"
#include "platform/gtk/windows/web_profile.h"
#include "platform/gtk/windows/window_front.h"
#include "platform/gtk/windows/window_geometry.h"
#include "platform/gtk/windows/window_icons.h"

namespace zorvan {

struct GtkWindows::Record {
  GtkWindows* owner = nullptr;
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  // Last known outer position and content size, in GTK's logical pixels;
  // none until the first configure event. The position is the one last
  // reported, reported_size the size then.
  std::optional<std::pair<int, int>> position;
  std::optional<std::pair<int, int>> reported_size;
  // True from a report until the next configure event: position is then
  // where the window is, and nobody needs to ask the X server again.
  bool position_current = false;
  std::optional<std::pair<int, int>> size;
  // Where the content's top-left corner is on the screen (latest configure
  // event), and how far the whole window, frame included, lies from it: asked
  // of the X server (round trips that wait behind every request queued
  // there) at most once a second, and again after the window's state changed
  // (maximized, full screen), which may change its frame.
  std::optional<std::pair<int, int>> content_origin;
  std::optional<std::pair<int, int>> frame_offset;
  gint64 frame_offset_time = 0;
  // The address of the latest navigation asked for in this turn of the loop,
  // and the idle source that hands it to the engine.
  std::optional<std::string> pending_navigation;
  unsigned navigation_source = 0;
};

namespace {

std::string not_found() { return "window not found"; }

int logical(double value, int smallest) {
  if (!std::isfinite(value)) return smallest;
  double clamped = std::min(std::max(std::round(value), static_cast<double>(smallest)), 1e6);
  return static_cast<int>(clamped);
}

std::vector<ScreenRect> monitor_rects() {
  std::vector<ScreenRect> rects;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return rects;
  int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkRectangle g;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &g);
    rects.push_back({static_cast<double>(g.x), static_cast<double>(g.y), static_cast<double>(g.width),
                     static_cast<double>(g.height)});
  }
  return rects;
}

}  // namespace

// ---------------------------------------------------------------- signal handlers

namespace {

using Record = GtkWindows::Record;

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data);
gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer data);
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
void on_destroy(GtkWidget*, gpointer data);
gboolean on_message(WebKitWebView*, WebKitUserMessage* message, gpointer data);
void on_zoom(WebKitWebView* view, GParamSpec*, gpointer);

}  // namespace

class GtkWindowsAccess {
 public:
  static PlatformSink* sink(GtkWindows& w) { return w.sink_; }
  static EventLoop& loop(GtkWindows& w) { return w.loop_; }
  static Record* find(GtkWindows& w, std::string_view label) { return w.find(label); }
  static void forget(GtkWindows& w, Record* r) { w.forget(r); }
  static GeometryBatch& batch(GtkWindows& w) { return *w.batch_; }
};

namespace {

void emit(GtkWindows& owner, const std::string& label, WindowEventKind kind) {
  if (PlatformSink* sink = GtkWindowsAccess::sink(owner)) sink->window_event(label, kind);
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* r = static_cast<Record*>(data);
  // Where the window is costs the X server round trips, so it is asked once
  // per frame, when the batch reports the window (report_geometry).
  r->size = std::pair{event->width, event->height};
  r->content_origin = std::pair{event->x, event->y};
  r->position_current = false;
  GtkWindowsAccess::batch(*r->owner).note(r->label);
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer data) {
  static_cast<Record*>(data)->frame_offset.reset();
  return FALSE;
}

// Where the whole window is, frame included: from the latest configure event
// and the frame's offset, asked of the X server when not known or a second old.
std::pair<int, int> outer_origin(Record& r) {
  constexpr gint64 offset_lasts_us = G_USEC_PER_SEC;
  const gint64 now = g_get_monotonic_time();
  if (r.content_origin && r.frame_offset && now - r.frame_offset_time < offset_lasts_us) {
    return {r.content_origin->first + r.frame_offset->first, r.content_origin->second + r.frame_offset->second};
  }
  int x = 0, y = 0;
  gtk_window_get_position(r.window, &x, &y);
  if (r.content_origin) {
    r.frame_offset = std::pair{x - r.content_origin->first, y - r.content_origin->second};
    r.frame_offset_time = now;
  }
  return {x, y};
}

// Once per frame for the windows that had configure events: reports each as
// moved when its position changed since the last report, else as resized when
// its size did, all in one group. The first report only sets where it is.
void report_geometry(GtkWindows& owner, const std::vector<std::string>& labels) {
  std::vector<WindowEvent> events;
  for (const auto& label : labels) {
    Record* r = GtkWindowsAccess::find(owner, label);
    if (r == nullptr) continue;
    // Under a window manager the event's own x/y are those of the content
    // inside the frame; the window's position is that of the frame.
    std::pair position = outer_origin(*r);
    bool moved = r->position && *r->position != position;
    bool resized = r->position && r->reported_size != r->size;
    r->position = position;
    r->reported_size = r->size;
    r->position_current = true;
    if (moved || resized) events.push_back({label, moved ? WindowEventKind::moved : WindowEventKind::resized});
  }
  if (events.empty()) return;
  if (PlatformSink* sink = GtkWindowsAccess::sink(owner)) sink->window_events(events);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* r = static_cast<Record*>(data);
  GtkWindows& owner = *r->owner;
  std::string label = r->label;
  // A close request is never refused: the window goes right after it.
  emit(owner, label, WindowEventKind::close_requested);
  if (GtkWindowsAccess::find(owner, label) == r) gtk_widget_destroy(GTK_WIDGET(r->window));
  return TRUE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* r = static_cast<Record*>(data);
  GtkWindows& owner = *r->owner;
  std::string label = r->label;
  GtkWindowsAccess::forget(owner, r);
  if (PlatformSink* sink = GtkWindowsAccess::sink(owner)) sink->window_closed(label);
}

gboolean on_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  auto* r = static_cast<Record*>(data);
  PlatformSink* sink = GtkWindowsAccess::sink(*r->owner);
  if (sink == nullptr) return FALSE;  // the engine answers the page with an error
  return deliver_bridge_call(message, r->label, *sink, GtkWindowsAccess::loop(*r->owner)) ? TRUE : FALSE;
}

// Browser zoom is off: whatever changes the zoom level, it goes back to 1.
void on_zoom(WebKitWebView* view, GParamSpec*, gpointer) {
  if (webkit_web_view_get_zoom_level(view) != 1.0) webkit_web_view_set_zoom_level(view, 1.0);
}

}  // namespace

// ---------------------------------------------------------------- GtkWindows

GtkWindows::GtkWindows(EventLoop& loop, Prepare prepare)
    : loop_(loop),
      prepare_(std::move(prepare)),
      batch_(std::make_unique<GeometryBatch>(
          [this](const std::vector<std::string>& labels) { report_geometry(*this, labels); })),
      icons_(std::make_unique<WindowIcons>()) {}

GtkWindows::~GtkWindows() {
  sink_ = nullptr;
  while (!windows_.empty()) gtk_widget_destroy(GTK_WIDGET(windows_.begin()->second->window));
}

GtkWindows::Record* GtkWindows::find(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

void GtkWindows::forget(Record* record) {
  if (record->navigation_source != 0) g_source_remove(record->navigation_source);
  g_signal_handlers_disconnect_by_data(record->window, record);
  g_signal_handlers_disconnect_by_data(record->view, record);
  batch_->forget(record->label);
  windows_.erase(record->label);
}

GtkWindow* GtkWindows::native_window(std::string_view label) const {
  Record* r = find(label);
  return r ? r->window : nullptr;
}

WebKitWebView* GtkWindows::native_view(std::string_view label) const {
  Record* r = find(label);
  return r ? r->view : nullptr;
}

Status GtkWindows::create(const WindowOptions& o) {
  if (find(o.label)) return fail("a window with label `" + o.label + "` already exists");
  auto profile = prepare_();
  if (!profile) return fail(profile.error());
  keep_dialogs_in_front();

  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(widget);
  gtk_window_set_title(window, o.title.c_str());
  gtk_window_set_resizable(window, o.resizable ? TRUE : FALSE);
  gtk_window_set_keep_above(window, o.always_on_top ? TRUE : FALSE);
  icons_->wear_application_icon();
  if (o.icon) {
    if (GdkPixbuf* icon = icons_->pixbuf(*o.icon)) gtk_window_set_icon(window, icon);
  }
  int width = logical(o.size.width, 1);
  int height = logical(o.size.height, 1);
  gtk_window_set_default_size(window, width, height);

  std::string_view agent = o.user_agent.empty() ? SHELL_USER_AGENT : std::string_view(o.user_agent);
  WebKitSettings* settings = (*profile)->settings_for(agent);
  std::vector<WebKitWebView*> open_views;
  for (const auto& [label, open] : windows_) open_views.push_back(open->view);
  WebKitWebView* related = related_view_for(open_views, settings);
  GtkWidget* view_widget =
      related != nullptr
          ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings", settings, nullptr))
          : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", (*profile)->context(), "settings", settings,
                                    nullptr));
  attach_bridge(WEBKIT_WEB_VIEW(view_widget), (*profile)->admits_window(o.label));
  // The smallest content area is the web view's size request; a window that
  // cannot be resized keeps its content size.
  if (!o.resizable) {
    gtk_widget_set_size_request(view_widget, width, height);
  } else if (o.min_size.width > 0 || o.min_size.height > 0) {
    gtk_widget_set_size_request(view_widget, o.min_size.width > 0 ? logical(o.min_size.width, 1) : -1,
                                o.min_size.height > 0 ? logical(o.min_size.height, 1) : -1);
  }
  gtk_container_add(GTK_CONTAINER(widget), view_widget);
  guard_page(WEBKIT_WEB_VIEW(view_widget));

  // A position whose window would lie off every monitor is not used: such a
  // window is centred like one without a position.
  bool placed = false;
  if (o.position && std::isfinite(o.position->x) && std::isfinite(o.position->y)) {
    ScreenRect rect{o.position->x, o.position->y, static_cast<double>(width), static_cast<double>(height)};
    if (overlaps_any(rect, monitor_rects())) {
      gtk_window_move(window, static_cast<int>(std::lround(o.position->x)),
                      static_cast<int>(std::lround(o.position->y)));
      placed = true;
    }
  }
  if (!placed) gtk_window_set_position(window, GTK_WIN_POS_CENTER);

  auto record = std::make_unique<Record>();
  record->owner = this;
  record->label = o.label;
  record->window = window;
  record->view = WEBKIT_WEB_VIEW(view_widget);
  Record* r = record.get();
  windows_.emplace(o.label, std::move(record));

  g_signal_connect(widget, "configure-event", G_CALLBACK(on_configure), r);
  g_signal_connect(widget, "window-state-event", G_CALLBACK(on_window_state), r);
  g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), r);
  g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), r);
  g_signal_connect(view_widget, "user-message-received", G_CALLBACK(on_message), r);
  g_signal_connect(view_widget, "notify::zoom-level", G_CALLBACK(on_zoom), nullptr);
  attach_downloads(r->view);
  attach_links_out(
      r->view, [this](const std::string& url) { (void)create(page_window_options(next_page_window_label(), url)); },
      [this] {
        return static_cast<std::size_t>(std::count_if(
            windows_.begin(), windows_.end(), [](const auto& entry) { return is_page_window_label(entry.first); }));
      });
  attach_crash_recovery(r->view);
  attach_load_error_page(r->view);
  attach_permissions(r->view);
  attach_keys_and_menu(window, r->view, r->label);

  webkit_web_view_load_uri(r->view, o.url.c_str());
  show_in_front(window);
  return ok();
}

bool GtkWindows::exists(std::string_view label) const { return find(label) != nullptr; }

std::vector<std::string> GtkWindows::labels() const {
  std::vector<std::string> out;
  for (const auto& [label, r] : windows_) out.push_back(label);
  return out;
}

Status GtkWindows::unminimize(std::string_view label) {
  Record* r = find(label);
  if (!r) return fail(not_found());
  gtk_window_deiconify(r->window);
  return ok();
}

Status GtkWindows::focus(std::string_view label) {
  Record* r = find(label);
  if (!r) return fail(not_found());
  // The id of the launch that asked for this lets the window manager give
  // the focus to a window of a process that is not in front.
  guint32 time = GDK_CURRENT_TIME;
  if (auto token = std::exchange(activation_token_, std::nullopt)) {
    gtk_window_set_startup_id(r->window, token->c_str());
    if (auto t = startup_id_time(*token)) time = *t;
  }
  gtk_window_present_with_time(r->window, time);
  return ok();
}

Status GtkWindows::destroy(std::string_view label) {
  Record* r = find(label);
  if (!r) return fail(not_found());
  gtk_widget_destroy(GTK_WIDGET(r->window));
  return ok();
}

Status GtkWindows::navigate(std::string_view label, std::string_view url) {
  Record* r = find(label);
  if (!r) return fail(not_found());
  // The engine cancels a load as soon as the next one starts, yet each one
  // costs it a round of work across its processes; a burst of navigations
  // (a launch with thousands of links) would keep it busy for minutes. So
  // the navigations asked for in one turn of the loop reach it as one: the
  // last, once the turn is over.
  r->pending_navigation = std::string(url);
  if (r->navigation_source == 0) {
    r->navigation_source = g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* record = static_cast<Record*>(data);
          record->navigation_source = 0;
          if (auto address = std::exchange(record->pending_navigation, std::nullopt)) {
            dismiss_page_dialogs(record->view);
            webkit_web_view_load_uri(record->view, address->c_str());
          }
          return G_SOURCE_REMOVE;
        },
        r, nullptr);
  }
  return ok();
}

Status GtkWindows::set_always_on_top(std::string_view label, bool on_top) {
  Record* r = find(label);
  if (!r) return fail(not_found());
  gtk_window_set_keep_above(r->window, on_top ? TRUE : FALSE);
  return ok();
}

Status GtkWindows::set_icon(std::string_view label, const RgbaImage& icon) {
  Record* r = find(label);
  if (!r) return fail(not_found());
  GdkPixbuf* pixbuf = icons_->pixbuf(icon);
  if (pixbuf == nullptr) return fail("the icon's pixels do not match its width and height");
  gtk_window_set_icon(r->window, pixbuf);
  return ok();
}

Result<double> GtkWindows::scale_factor(std::string_view label) const {
  Record* r = find(label);
  if (!r) return fail(not_found());
  return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(r->window)));
}

Result<PhysicalPosition> GtkWindows::outer_position(std::string_view label) const {
  Record* r = find(label);
  if (!r) return fail(not_found());
  int x = 0, y = 0;
  if (r->position_current && r->position) {
    std::tie(x, y) = *r->position;
  } else {
    gtk_window_get_position(r->window, &x, &y);
  }
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(r->window));
  return PhysicalPosition{x * scale, y * scale};
}

Result<PhysicalSize> GtkWindows::inner_size(std::string_view label) const {
  Record* r = find(label);
  if (!r) return fail(not_found());
  // The size of the latest configure event is the current one; before the
  // first, what the window reports.
  int width = 0, height = 0;
  if (r->size) {
    std::tie(width, height) = *r->size;
  } else {
    gtk_window_get_size(r->window, &width, &height);
  }
  auto scale = static_cast<std::uint32_t>(gtk_widget_get_scale_factor(GTK_WIDGET(r->window)));
  return PhysicalSize{static_cast<std::uint32_t>(std::max(width, 0)) * scale,
                      static_cast<std::uint32_t>(std::max(height, 0)) * scale};
}

}  // namespace zorvan
