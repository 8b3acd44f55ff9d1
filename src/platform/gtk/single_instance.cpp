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

std::string GAppSingleInstance::object_path(std::string_view identifier) {
  std::string path(1, '/');
  for (char c : identifier) path += c == '.' ? '/' : c == '-' ? '_' : c;
  return path;
}

GVariant* GAppSingleInstance::platform_data(const std::string& cwd) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&builder, "{sv}", "cwd", g_variant_new_bytestring(cwd.c_str()));
  for (auto [key, variable] : {std::pair{"activation-token", "XDG_ACTIVATION_TOKEN"},
                               std::pair{"desktop-startup-id", "DESKTOP_STARTUP_ID"}}) {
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
  return 0;
}

Result<SingleInstanceService::Role> GAppSingleInstance::claim(std::string_view identifier,
                                                              const std::vector<std::string>& argv,
                                                              const std::string& cwd) {
  std::string id(identifier);
  if (!g_application_id_is_valid(id.c_str())) return fail("`" + id + "` is not a valid application id");
  GApplication* app = g_application_new(id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(app, "command-line", G_CALLBACK(on_command_line), this);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), nullptr);

  GError* error = nullptr;
  if (!g_application_register(app, nullptr, &error)) {
    // No way to find another instance: this one runs alone.
    g_clear_error(&error);
    g_object_unref(app);
    return Role::primary;
  }

  if (!g_application_get_is_remote(app)) {
    if (g_application_get_dbus_connection(app) == nullptr) {
      // No session bus: nobody could reach this instance either.
      g_object_unref(app);
      return Role::primary;
    }
    app_ = app;
    return Role::primary;
  }

  // Another instance runs: send it this launch's whole command line, as is,
  // and the working directory, then step aside whatever the outcome.
  GDBusConnection* bus = g_application_get_dbus_connection(app);
  if (bus != nullptr) g_object_ref(bus);
  if (bus == nullptr) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus != nullptr) {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("aay"));
    for (const auto& arg : argv) g_variant_builder_add_value(&args, g_variant_new_bytestring(arg.c_str()));
    GVariant* params = g_variant_new("(o@aay@a{sv})", LAUNCH_OBJECT_PATH, g_variant_builder_end(&args),
                                     platform_data(cwd));
    GVariant* reply = g_dbus_connection_call_sync(bus, id.c_str(), object_path(id).c_str(), APPLICATION_INTERFACE,
                                                  "CommandLine", params, G_VARIANT_TYPE("(i)"),
                                                  G_DBUS_CALL_FLAGS_NONE, static_cast<int>(wait_.count()), nullptr,
                                                  nullptr);
    if (reply != nullptr) g_variant_unref(reply);
    g_object_unref(bus);
  }
  g_object_unref(app);
  return Role::secondary;
}

}  // namespace zorvan
