#include "platform/gtk/instance/session_bus_claim.h"

#include <gio/gio.h>

#include <utility>

#include "platform/gtk/instance/single_instance.h"

namespace zorvan {

namespace {

// The part of GApplication's interface that later launches call.
constexpr char APPLICATION_XML[] =
    "<node><interface name='org.gtk.Application'>"
    "<method name='Activate'><arg type='a{sv}' name='platform_data' direction='in'/></method>"
    "<method name='CommandLine'><arg type='o' name='path' direction='in'/>"
    "<arg type='aay' name='arguments' direction='in'/><arg type='a{sv}' name='platform_data' direction='in'/>"
    "<arg type='i' name='exit_status' direction='out'/></method>"
    "</interface></node>";

GDBusInterfaceInfo* application_interface() {
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(APPLICATION_XML, nullptr);
  return node->interfaces[0];
}

// RequestName's flag and answers.
constexpr guint32 DO_NOT_QUEUE = 4;
constexpr guint32 PRIMARY_OWNER = 1;
constexpr guint32 ALREADY_OWNER = 4;

constexpr GDBusConnectionFlags BUS_FLAGS = static_cast<GDBusConnectionFlags>(
    G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);

}  // namespace

struct BusClaimAccess {
  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<SessionBusClaim*>(data);
    if (g_strcmp0(method, "CommandLine") != 0) {
      // Activation without a command line asks for nothing the shell does.
      g_dbus_method_invocation_return_value(invocation, nullptr);
      return;
    }
    GVariant* arguments = nullptr;
    GVariant* platform_data = nullptr;
    g_variant_get(parameters, "(&o@aay@a{sv})", nullptr, &arguments, &platform_data);
    HandOver hand_over;
    hand_over.args.reserve(g_variant_n_children(arguments));
    GVariantIter iter;
    g_variant_iter_init(&iter, arguments);
    while (GVariant* arg = g_variant_iter_next_value(&iter)) {
      hand_over.args.emplace_back(g_variant_get_bytestring(arg));
      g_variant_unref(arg);
    }
    const char* cwd = nullptr;
    if (g_variant_lookup(platform_data, "cwd", "^&ay", &cwd) && cwd != nullptr) hand_over.cwd = cwd;
    std::string token = GAppSingleInstance::activation_token(platform_data);
    g_variant_unref(arguments);
    g_variant_unref(platform_data);
    // Answered first: the launch ends as soon as its command line is taken.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(i)", 0));
    self->deliver_(std::move(hand_over), std::move(token));
  }

  static void on_closed(GDBusConnection*, gboolean, GError*, gpointer data) {
    auto* self = static_cast<SessionBusClaim*>(data);
    self->detach();
    self->retry_later();
  }

  static gboolean on_retry(gpointer data) {
    auto* self = static_cast<SessionBusClaim*>(data);
    self->retry_source_ = 0;
    self->connecting_ = new SessionBusClaim::Attempt{self, g_cancellable_new()};
    g_dbus_connection_new_for_address(self->address_.c_str(), BUS_FLAGS, nullptr, self->connecting_->cancel,
                                      on_connected, self->connecting_);
    return G_SOURCE_REMOVE;
  }

  static void on_connected(GObject*, GAsyncResult* result, gpointer data) {
    auto* attempt = static_cast<SessionBusClaim::Attempt*>(data);
    SessionBusClaim* self = attempt->self;
    g_object_unref(attempt->cancel);
    delete attempt;
    GDBusConnection* bus = g_dbus_connection_new_for_address_finish(result, nullptr);
    if (self == nullptr) {  // the claim was destroyed meanwhile
      if (bus != nullptr) g_object_unref(bus);
      return;
    }
    self->connecting_ = nullptr;
    if (bus == nullptr) {
      self->retry_later();
      return;
    }
    self->attach(bus);
    self->request_name_queued();
  }
};

SessionBusClaim::SessionBusClaim(std::string identifier, std::string address, Deliver deliver,
                                 std::chrono::milliseconds retry)
    : identifier_(std::move(identifier)), address_(std::move(address)), deliver_(std::move(deliver)), retry_(retry) {}

SessionBusClaim::~SessionBusClaim() {
  if (retry_source_ != 0) g_source_remove(retry_source_);
  if (connecting_ != nullptr) {
    // The attempt finishes later, and finds nobody to tell.
    connecting_->self = nullptr;
    g_cancellable_cancel(connecting_->cancel);
  }
  detach();
  if (shared_ != nullptr) g_object_unref(shared_);
}

SessionBusClaim::Started SessionBusClaim::start(bool queue) {
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(address_.c_str(), BUS_FLAGS, nullptr, nullptr, nullptr);
  if (bus == nullptr) {
    retry_later();
    return Started::no_bus;
  }
  attach(bus);
  GVariant* reply =
      g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "RequestName", g_variant_new("(su)", identifier_.c_str(), queue ? 0u : DO_NOT_QUEUE),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  guint32 answer = 0;
  if (reply != nullptr) {
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
  }
  if (answer == PRIMARY_OWNER || answer == ALREADY_OWNER) return Started::owner;
  if (!queue) detach();
  return Started::taken;
}

void SessionBusClaim::attach(GDBusConnection* bus) {
  // GLib's shared session connection, which any library of the process may
  // use (GSettings does), ends the whole process when the bus goes away. Held
  // here with that switched off, so whoever takes it gets it so; once closed
  // it is let go, and the next one is taken the same way.
  if (shared_ != nullptr && g_dbus_connection_is_closed(shared_)) g_clear_object(&shared_);
  if (shared_ == nullptr) shared_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (shared_ != nullptr) g_dbus_connection_set_exit_on_close(shared_, FALSE);
  bus_ = bus;
  // A connection of its own closes quietly; only GLib's shared one would end
  // the whole process when the bus goes away.
  g_dbus_connection_set_exit_on_close(bus_, FALSE);
  closed_handler_ =
      static_cast<unsigned>(g_signal_connect(bus_, "closed", G_CALLBACK(BusClaimAccess::on_closed), this));
  static const GDBusInterfaceVTable vtable{BusClaimAccess::on_method, nullptr, nullptr, {}};
  object_ = g_dbus_connection_register_object(bus_, GAppSingleInstance::object_path(identifier_).c_str(),
                                              application_interface(), &vtable, this, nullptr, nullptr);
}

void SessionBusClaim::request_name_queued() {
  // Behind an owner that is still going away, the name comes with its
  // release; calls to the name reach this connection from then on.
  g_dbus_connection_call(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                         g_variant_new("(su)", identifier_.c_str(), 0u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
                         -1, nullptr, nullptr, nullptr);
}

void SessionBusClaim::detach() {
  if (bus_ == nullptr) return;
  if (object_ != 0) g_dbus_connection_unregister_object(bus_, object_);
  if (closed_handler_ != 0) g_signal_handler_disconnect(bus_, closed_handler_);
  object_ = closed_handler_ = 0;
  g_object_unref(std::exchange(bus_, nullptr));
}

void SessionBusClaim::retry_later() {
  if (retry_source_ != 0 || connecting_ != nullptr) return;
  retry_source_ = g_timeout_add(static_cast<guint>(retry_.count()), BusClaimAccess::on_retry, this);
}

}  // namespace zorvan
