#include "platform/gtk/browser/permissions.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "browser/behaviour.h"
#include "config.h"
#include "platform/gtk/browser/notifications.h"

namespace zorvan {

namespace {

// The exchange's pages hold the notification permission from the start, in
// every web process: they never prompt, and a frame of another origin, which
// does not hold it, can only ask.
void grant_site_notifications(WebKitWebContext* context) {
  WebKitSecurityOrigin* site = webkit_security_origin_new_for_uri(std::string(site_origin()).c_str());
  GList* allowed = g_list_append(nullptr, site);
  webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
  g_list_free(allowed);
  webkit_security_origin_unref(site);
}

// Asking is answered with no, whatever is asked: the only grant there is,
// the exchange's notifications, was given before any page could ask.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

// What the Permissions API reports, by the asking frame's own origin.
gboolean on_query_permission(WebKitWebView*, WebKitPermissionStateQuery* query, gpointer) {
  const gchar* name = webkit_permission_state_query_get_name(query);
  WebKitSecurityOrigin* origin = webkit_permission_state_query_get_security_origin(query);
  gchar* text = origin != nullptr ? webkit_security_origin_to_string(origin) : nullptr;
  PermissionKind kind = g_strcmp0(name, "notifications") == 0 ? PermissionKind::notifications : PermissionKind::other;
  bool granted = text != nullptr && permission_granted(site_origin(), kind, text);
  g_free(text);
  webkit_permission_state_query_finish(query,
                                       granted ? WEBKIT_PERMISSION_STATE_GRANTED : WEBKIT_PERMISSION_STATE_DENIED);
  return TRUE;
}

constexpr const char* HANDLE_KEY = "zorvan-desktop-notification";

void on_notification_closed(WebKitNotification* notification, gpointer) {
  auto* handle =
      static_cast<std::shared_ptr<DesktopNotification>*>(g_object_get_data(G_OBJECT(notification), HANDLE_KEY));
  if (handle != nullptr) (*handle)->close();
}

// Weak references to the page's notification and web view: the click may
// come after either is gone.
struct ClickTargets {
  GWeakRef view;
  GWeakRef notification;
  ClickTargets(WebKitWebView* v, WebKitNotification* n) {
    g_weak_ref_init(&view, v);
    g_weak_ref_init(&notification, n);
  }
  ~ClickTargets() {
    g_weak_ref_clear(&view);
    g_weak_ref_clear(&notification);
  }
  ClickTargets(const ClickTargets&) = delete;
  ClickTargets& operator=(const ClickTargets&) = delete;
};

gboolean on_show_notification(WebKitWebView* view, WebKitNotification* notification, gpointer) {
  auto targets = std::make_shared<ClickTargets>(view, notification);
  auto handle = show_desktop_notification(
      webkit_notification_get_title(notification), webkit_notification_get_body(notification),
      [targets](const std::string& token) {
        if (auto* n = static_cast<WebKitNotification*>(g_weak_ref_get(&targets->notification))) {
          webkit_notification_clicked(n);
          g_object_unref(n);
        }
        if (auto* v = static_cast<GtkWidget*>(g_weak_ref_get(&targets->view))) {
          GtkWidget* top = gtk_widget_get_toplevel(v);
          if (GTK_IS_WINDOW(top)) {
            // The token lets the window manager hand the focus over.
            if (!token.empty()) gtk_window_set_startup_id(GTK_WINDOW(top), token.c_str());
            gtk_window_deiconify(GTK_WINDOW(top));
            gtk_window_present(GTK_WINDOW(top));
          }
          g_object_unref(v);
        }
      });
  g_object_set_data_full(G_OBJECT(notification), HANDLE_KEY, new std::shared_ptr<DesktopNotification>(handle),
                         [](gpointer p) { delete static_cast<std::shared_ptr<DesktopNotification>*>(p); });
  g_signal_connect(notification, "closed", G_CALLBACK(on_notification_closed), nullptr);
  return TRUE;
}

}  // namespace

void attach_context_permissions(WebKitWebContext* context) {
  grant_site_notifications(context);
  g_signal_connect(context, "initialize-notification-permissions",
                   G_CALLBACK(+[](WebKitWebContext* c, gpointer) { grant_site_notifications(c); }), nullptr);
}

void attach_permissions(WebKitWebView* view) {
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  g_signal_connect(view, "query-permission-state", G_CALLBACK(on_query_permission), nullptr);
  g_signal_connect(view, "show-notification", G_CALLBACK(on_show_notification), nullptr);
}

}  // namespace zorvan
