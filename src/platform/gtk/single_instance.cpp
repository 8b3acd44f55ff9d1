/*
 * Decides whether a launch becomes the running shell or passes its command line to the one already
 * there, with the session bus name as arbiter. claim() first asks the bus who owns the name. If it
 * has an owner, the command line goes there in one D-Bus call; if not, a GApplication is
 * registered and kept in app_. From then on, later launches' calls arrive as its "command-line"
 * signal, are unpacked into a HandOver and go to on_hand_over_.
 */
#include "platform/gtk/single_instance.h"

#include <gio/gio.h>

#include <cstdlib>
#include <utility>

namespace zorvan {

namespace {

constexpr char APPLICATION_INTERFACE[] = "org.gtk.Application";
// Where a running instance could send output for the launch; this shell
// never prints from there, so nothing is exported at this path.
constexpr char LAUNCH_OBJECT_PATH[] = "/org/gtk/Application/CommandLine";

void on_activate(GApplication*, gpointer) {
  // Activation without a command line comes only from outside launchers
  // and asks for nothing the shell does.
}

}  // namespace

GAppSingleInstance::GAppSingleInstance(HandOverFn on_hand_over, std::chrono::milliseconds wait)
    : on_hand_over_(std::move(on_hand_over)), wait_(wait) {}

GAppSingleInstance::~GAppSingleInstance() {
  if (app_ != nullptr) g_object_unref(app_);
}

// Dots become slashes and dashes underscores, as object paths allow no dashes:
// "org.example.My-App" gives "/org/example/My_App".
std::string GAppSingleInstance::object_path(std::string_view identifier) {
  std::string path(1, '/');
  for (char c : identifier) path += c == '.' ? '/' : c == '-' ? '_' : c;
  return path;
}

// Returns a floating reference, which the "@a{sv}" in send_command_line() takes over. The
// directory travels as a byte string because a path need not be UTF-8.
GVariant* GAppSingleInstance::platform_data(const std::string& cwd) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&builder, "{sv}", "cwd", g_variant_new_bytestring(cwd.c_str()));
  for (auto [key, variable] :
       {std::pair{"activation-token", "XDG_ACTIVATION_TOKEN"}, std::pair{"desktop-startup-id", "DESKTOP_STARTUP_ID"}}) {
    const char* value = std::getenv(variable);
    // g_variant_new_string() accepts only UTF-8, so a malformed value is left out, like an unset
    // or empty one.
    if (value != nullptr && *value != '\0' && g_utf8_validate(value, -1, nullptr)) {
      g_variant_builder_add(&builder, "{sv}", key, g_variant_new_string(value));
    }
  }
  return g_variant_builder_end(&builder);
}

std::string GAppSingleInstance::activation_token(GVariant* platform_data) {
  if (platform_data == nullptr) return {};
  // With both ids present the activation token wins; an entry that is empty or not a string falls
  // through to the next key.
  for (const char* key : {"activation-token", "desktop-startup-id"}) {
    const char* value = nullptr;
    // "&s" lends a pointer into the variant, so the text is copied into the returned string before
    // the caller releases the data.
    if (g_variant_lookup(platform_data, key, "&s", &value) && value != nullptr && *value != '\0') return value;
  }
  return {};
}

int GAppSingleInstance::on_command_line(GApplication*, void* command_line, void* self) {
  auto* cl = static_cast<GApplicationCommandLine*>(command_line);
  HandOver hand_over;
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(cl, &argc);
  for (int i = 0; i < argc; ++i) hand_over.args.emplace_back(argv[i]);
  g_strfreev(argv);
  if (const gchar* cwd = g_application_command_line_get_cwd(cl)) hand_over.cwd = cwd;
  GVariant* data = g_application_command_line_get_platform_data(cl);
  std::string token = activation_token(data);
  if (data != nullptr) g_variant_unref(data);
  static_cast<GAppSingleInstance*>(self)->on_hand_over_(std::move(hand_over), std::move(token));
  // This status goes back to the waiting launch as the "(i)" reply to its call.
  return 0;
}

Result<SingleInstanceService::Role> GAppSingleInstance::claim(std::string_view identifier,
                                                              const std::vector<std::string>& argv,
                                                              const std::string& cwd) {
  std::string id(identifier);
  if (!g_application_id_is_valid(id.c_str())) return fail("`" + id + "` is not a valid application id");

  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // No session bus: nobody can be found, and nobody could find this one.
  if (bus == nullptr) return Role::primary;

  // Asked of the bus itself, which answers even when the running instance is
  // too busy to: registering would wait for that instance.
  if (name_has_owner(bus, id)) {
    send_command_line(bus, id, argv, cwd);
    g_object_unref(bus);
    return Role::secondary;
  }
  g_object_unref(bus);

  GApplication* app = g_application_new(id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  // Connected before registering, since the application can be reached by other launches as soon
  // as it owns the name.
  g_signal_connect(app, "command-line", G_CALLBACK(on_command_line), this);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), nullptr);
  GError* error = nullptr;
  // Either outcome leaves app_ null: the launch runs as primary but receives no command lines.
  if (!g_application_register(app, nullptr, &error) || g_application_get_dbus_connection(app) == nullptr) {
    g_clear_error(&error);
    g_object_unref(app);
    return Role::primary;
  }
  if (g_application_get_is_remote(app)) {
    // Another launch took the name in the meantime.
    send_command_line(g_application_get_dbus_connection(app), id, argv, cwd);
    // The connection used for sending is borrowed from app, so app is released only afterwards.
    g_object_unref(app);
    return Role::secondary;
  }
  app_ = app;
  return Role::primary;
}

// An error or no reply within wait_ counts as no owner, and claim() goes on to register. This wait
// and the one in send_command_line() are separate: at the default 10 seconds, each call gets 10000
// ms, so a launch can block for nearly 20 seconds.
bool GAppSingleInstance::name_has_owner(GDBusConnection* bus, const std::string& id) const {
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "NameHasOwner", g_variant_new("(s)", id.c_str()), G_VARIANT_TYPE("(b)"),
                                  G_DBUS_CALL_FLAGS_NONE, static_cast<int>(wait_.count()), nullptr, nullptr);
  gboolean owned = FALSE;
  if (reply != nullptr) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  return owned != FALSE;
}

void GAppSingleInstance::send_command_line(GDBusConnection* bus, const std::string& id,
                                           const std::vector<std::string>& argv, const std::string& cwd) const {
  // The whole command line as is, and the working directory; whatever the
  // outcome, this launch then steps aside.
  GVariantBuilder args;
  // Byte strings carry arguments that are not UTF-8, and the explicit type lets an empty argv
  // still form a valid array.
  g_variant_builder_init(&args, G_VARIANT_TYPE("aay"));
  for (const auto& arg : argv) g_variant_builder_add_value(&args, g_variant_new_bytestring(arg.c_str()));
  GVariant* params =
      g_variant_new("(o@aay@a{sv})", LAUNCH_OBJECT_PATH, g_variant_builder_end(&args), platform_data(cwd));
  // The call consumes the floating params even when it fails, so only the reply needs releasing.
  GVariant* reply = g_dbus_connection_call_sync(bus, id.c_str(), object_path(id).c_str(), APPLICATION_INTERFACE,
                                                "CommandLine", params, G_VARIANT_TYPE("(i)"), G_DBUS_CALL_FLAGS_NONE,
                                                static_cast<int>(wait_.count()), nullptr, nullptr);
  if (reply != nullptr) g_variant_unref(reply);
}

}  // namespace zorvan
