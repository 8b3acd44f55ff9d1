/*
 * Talks to the notification service over the session bus without blocking on its calls.
 * show_desktop_notification sends Notify and hands back a handle at once; the service's id arrives
 * later in on_notify_reply, which files the notification in the shared Notifier under that id.
 * From then on on_signal uses the id to match clicks, activation tokens and closings to their
 * notification. Until the id is there, a close is only remembered.
 */
#include "platform/gtk/browser/notifications.h"

#include <gio/gio.h>

#include <map>
#include <memory>
#include <string>

#include "config.h"

namespace zorvan {

namespace {

constexpr const char* SERVICE = "org.freedesktop.Notifications";
constexpr const char* PATH = "/org/freedesktop/Notifications";
constexpr const char* INTERFACE = "org.freedesktop.Notifications";

class Notification;

// The one connection and the notifications the service knows by id.
struct Notifier {
  GDBusConnection* bus = nullptr;
  // Weak, so the map keeps no notification alive: once the caller has dropped its handle, a click
  // finds nothing to lock and is ignored.
  std::map<guint32, std::weak_ptr<Notification>> shown;
  // The service sends a click's activation token just before the click.
  std::map<guint32, std::string> tokens;
};

Notifier& notifier();

class Notification final : public DesktopNotification, public std::enable_shared_from_this<Notification> {
 public:
  explicit Notification(NotificationClick on_click) : on_click_(std::move(on_click)) {}

  void close() override {
    closed_ = true;
    // Without an id there is nothing to name to the service yet; closed_ stays set and shown()
    // calls back here when the id comes. After a close the id is 0 again, so a second one sends
    // nothing.
    if (id_ == 0 || notifier().bus == nullptr) return;
    g_dbus_connection_call(notifier().bus, SERVICE, PATH, INTERFACE, "CloseNotification", g_variant_new("(u)", id_),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    notifier().shown.erase(id_);
    id_ = 0;
  }

  // The service's id arrived; a close asked for before it is carried out now.
  void shown(guint32 id) {
    id_ = id;
    // Filed before the pending close is looked at, since close() takes the entry out again.
    notifier().shown[id] = weak_from_this();
    if (closed_) close();
  }

  void clicked(const std::string& token) {
    if (on_click_) on_click_(token);
  }

 private:
  NotificationClick on_click_;
  guint32 id_ = 0;
  bool closed_ = false;
};

void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant* parameters,
               gpointer) {
  guint32 id = 0;
  auto& shown = notifier().shown;
  // The type is checked before unpacking because g_variant_get requires a matching format. The
  // same holds for the other two signals.
  if (g_strcmp0(signal, "ActionInvoked") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    const gchar* action = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &action);
    std::string token;
    // The token is taken out on any action, so it serves one click at most. For id 7,
    // ActivationToken stores tokens[7], and the ActionInvoked that follows passes it on and erases
    // it; without a stored token the click gets an empty string.
    if (auto t = notifier().tokens.find(id); t != notifier().tokens.end()) {
      token = std::move(t->second);
      notifier().tokens.erase(t);
    }
    auto it = shown.find(id);
    if (it == shown.end()) return;
    if (auto n = it->second.lock(); n && g_strcmp0(action, "default") == 0) n->clicked(token);
  } else if (g_strcmp0(signal, "ActivationToken") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    const gchar* token = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &token);
    // The service's signals reach every listener on the bus, so tokens for ids not filed here are
    // dropped.
    if (shown.contains(id)) notifier().tokens[id] = token;
  } else if (g_strcmp0(signal, "NotificationClosed") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    guint32 reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    shown.erase(id);
    notifier().tokens.erase(id);
  }
}

Notifier& notifier() {
  static Notifier n;
  // A failed connection is tried again on the next call; the signals are subscribed once, when the
  // connection is first made.
  if (n.bus == nullptr) {
    n.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (n.bus != nullptr) {
      g_dbus_connection_signal_subscribe(n.bus, SERVICE, INTERFACE, nullptr, PATH, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                         on_signal, nullptr, nullptr);
    }
  }
  return n;
}

void on_notify_reply(GObject* source, GAsyncResult* result, gpointer data) {
  // This heap-held reference keeps the notification alive until the reply, even if the caller has
  // let go of its handle. It is deleted on failure too, when the id stays 0.
  auto* pending = static_cast<std::shared_ptr<Notification>*>(data);
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
  if (reply != nullptr) {
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);
    if (id != 0) (*pending)->shown(id);
  }
  delete pending;
}

}  // namespace

std::shared_ptr<DesktopNotification> show_desktop_notification(const std::string& title, const std::string& body,
                                                               NotificationClick on_click) {
  // Read before the move on the next line, which leaves on_click unspecified.
  const bool clickable = static_cast<bool>(on_click);
  auto n = std::make_shared<Notification>(std::move(on_click));
  GDBusConnection* bus = notifier().bus;
  if (bus == nullptr) return n;
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  // "default" is the click on the notification itself.
  if (clickable) {
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", "Open");
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(std::string(APP_IDENTIFIER).c_str()));
  std::string app = std::string(PRODUCT_NAME);
  g_dbus_connection_call(
      bus, SERVICE, PATH, INTERFACE, "Notify",
      g_variant_new("(susssasa{sv}i)", app.c_str(), 0u, "", title.c_str(), body.c_str(), &actions, &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_notify_reply,
      new std::shared_ptr<Notification>(n));
  return n;
}

}  // namespace zorvan
