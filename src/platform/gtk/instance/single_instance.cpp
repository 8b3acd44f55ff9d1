#include "platform/gtk/instance/single_instance.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <utility>

#include "platform/gtk/instance/local_instance_channel.h"
#include "platform/gtk/instance/session_bus_claim.h"

namespace zorvan {

namespace {

constexpr char APPLICATION_INTERFACE[] = "org.gtk.Application";
// Where a running instance could send output for the launch; this shell
// never prints from there, so nothing is exported at this path.
constexpr char LAUNCH_OBJECT_PATH[] = "/org/gtk/Application/CommandLine";
// How often a later launch looks again for a running shell that holds the
// lock but does not answer yet (it may be starting).
constexpr auto LOOK_AGAIN = std::chrono::milliseconds(20);

int remaining_ms(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 1, 1 << 30));
}

}  // namespace

GAppSingleInstance::GAppSingleInstance(HandOverFn on_hand_over, std::chrono::milliseconds wait,
                                       std::chrono::milliseconds bus_retry)
    : on_hand_over_(std::move(on_hand_over)), wait_(wait), bus_retry_(bus_retry) {}

GAppSingleInstance::~GAppSingleInstance() = default;

std::string GAppSingleInstance::object_path(std::string_view identifier) {
  std::string path(1, '/');
  for (char c : identifier) path += c == '.' ? '/' : c == '-' ? '_' : c;
  return path;
}

GVariant* GAppSingleInstance::platform_data(const std::string& cwd) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&builder, "{sv}", "cwd", g_variant_new_bytestring(cwd.c_str()));
  for (auto [key, variable] :
       {std::pair{"activation-token", "XDG_ACTIVATION_TOKEN"}, std::pair{"desktop-startup-id", "DESKTOP_STARTUP_ID"}}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0' && g_utf8_validate(value, -1, nullptr)) {
      g_variant_builder_add(&builder, "{sv}", key, g_variant_new_string(value));
    }
  }
  return g_variant_builder_end(&builder);
}

std::string GAppSingleInstance::activation_token(GVariant* platform_data) {
  if (platform_data == nullptr) return {};
  for (const char* key : {"activation-token", "desktop-startup-id"}) {
    const char* value = nullptr;
    if (g_variant_lookup(platform_data, key, "&s", &value) && value != nullptr && *value != '\0') return value;
  }
  return {};
}

Result<SingleInstanceService::Role> GAppSingleInstance::claim(std::string_view identifier,
                                                              const std::vector<std::string>& argv,
                                                              const std::string& cwd) {
  std::string id(identifier);
  if (!g_application_id_is_valid(id.c_str())) return fail("`" + id + "` is not a valid application id");
  const auto deadline = std::chrono::steady_clock::now() + wait_;

  std::string address;
  if (gchar* found = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    address = found;
    g_free(found);
  }
  const HandOverFn& deliver = on_hand_over_;

  // Every private folder this launch can use holds a lock; a launch runs only
  // when it holds all of its locks, so launches that see different folders
  // (another runtime folder, one that cannot be used) still meet in one.
  std::vector<std::unique_ptr<LocalInstanceChannel>> channels;
  std::string problems;
  for (const auto& dir : instance_dirs(id)) {
    auto channel = LocalInstanceChannel::open(dir);
    if (channel) {
      channels.push_back(std::move(*channel));
    } else {
      problems += (problems.empty() ? "" : "; ") + channel.error();
    }
  }
  if (channels.empty()) {
    // No private folder to keep a lock in: the bus name alone decides, and
    // without a bus no launch can tell whether a shell runs, so none starts.
    const std::string closed = "no private folder for the instance lock (" + problems +
                               ") and no session bus: not starting, since another shell may be running";
    if (address.empty()) return fail(closed);
    bus_ = std::make_unique<SessionBusClaim>(id, address, deliver, bus_retry_);
    const auto started = bus_->start(false);
    if (started == SessionBusClaim::Started::no_bus) {
      bus_.reset();
      return fail(closed);
    }
    if (started == SessionBusClaim::Started::owner) return Role::primary;
    bus_.reset();
    (void)send_over_bus(address, id, argv, cwd, deadline);  // a hand-over not taken is lost
    return Role::secondary;
  }

  GVariant* data = g_variant_ref_sink(platform_data(cwd));
  LocalHandOver message{HandOver{argv, cwd}, activation_token(data)};
  g_variant_unref(data);
  bool tried_bus = false;
  for (;;) {
    LocalInstanceChannel* held_elsewhere = nullptr;
    for (auto& channel : channels) {
      if (!channel->try_lock()) {
        held_elsewhere = channel.get();
        break;
      }
    }
    if (held_elsewhere == nullptr) {
      if (!address.empty()) {
        bus_ = std::make_unique<SessionBusClaim>(id, address, deliver, bus_retry_);
        if (bus_->start(true) == SessionBusClaim::Started::taken) {
          // A shell owns the name although these locks were free: one that
          // could use none of these folders runs, and this launch hands over
          // to it. When its owner went away without taking the command line
          // (a shell that is ending), this launch runs, and its queued
          // request gets the name once the owner lets go. An owner that does
          // not answer in time is a running shell all the same.
          if (send_over_bus(address, id, argv, cwd, deadline) != BusSent::no_owner) {
            bus_.reset();
            for (auto& channel : channels) channel->unlock();
            return Role::secondary;
          }
        }
      }
      // The locks are this shell's until it ends; a socket that cannot be
      // made only costs later launches their hand-over, never a second shell.
      for (auto& channel : channels) {
        (void)channel->listen(
            [deliver](LocalHandOver m) { deliver(std::move(m.hand_over), std::move(m.activation_token)); });
      }
      channels_ = std::move(channels);
      return Role::primary;
    }
    for (auto& channel : channels) channel->unlock();
    // Another shell holds a lock. The bus, when its name is there, and else
    // the socket beside that lock; a shell that is still starting gets until
    // the deadline to answer, and one that ends meanwhile leaves the lock free.
    if (!tried_bus && !address.empty()) {
      tried_bus = true;
      if (send_over_bus(address, id, argv, cwd, deadline) == BusSent::delivered) return Role::secondary;
    }
    // A bus call that ran out of time may still reach the shell later, so the
    // socket is tried only while time is left.
    if (std::chrono::steady_clock::now() >= deadline) return Role::secondary;  // the hand-over is lost
    if (held_elsewhere->send(message, deadline) == LocalInstanceChannel::Sent::delivered) return Role::secondary;
    std::this_thread::sleep_for(LOOK_AGAIN);
  }
}

GAppSingleInstance::BusSent GAppSingleInstance::send_over_bus(const std::string& address, const std::string& id,
                                                              const std::vector<std::string>& argv,
                                                              const std::string& cwd,
                                                              std::chrono::steady_clock::time_point deadline) {
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (bus == nullptr) return BusSent::no_owner;
  // Asked of the bus itself, which answers even when the running instance is
  // too busy to.
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "NameHasOwner", g_variant_new("(s)", id.c_str()), G_VARIANT_TYPE("(b)"),
                                  G_DBUS_CALL_FLAGS_NONE, remaining_ms(deadline), nullptr, nullptr);
  gboolean owned = FALSE;
  if (reply != nullptr) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  BusSent sent = BusSent::no_owner;
  if (owned) {
    // The whole command line as is, and the working directory.
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("aay"));
    for (const auto& arg : argv) g_variant_builder_add_value(&args, g_variant_new_bytestring(arg.c_str()));
    GVariant* params =
        g_variant_new("(o@aay@a{sv})", LAUNCH_OBJECT_PATH, g_variant_builder_end(&args), platform_data(cwd));
    GError* error = nullptr;
    reply = g_dbus_connection_call_sync(bus, id.c_str(), object_path(id).c_str(), APPLICATION_INTERFACE, "CommandLine",
                                        params, G_VARIANT_TYPE("(i)"), G_DBUS_CALL_FLAGS_NONE, remaining_ms(deadline),
                                        nullptr, &error);
    if (reply != nullptr) {
      sent = BusSent::delivered;
      g_variant_unref(reply);
    } else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
      sent = BusSent::no_answer;
    }
    g_clear_error(&error);
  }
  g_object_unref(bus);
  return sent;
}

}  // namespace zorvan
