#include "platform/gtk/gtk_backend.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <mutex>
#include <utility>

#include "config.h"
#include "platform/gtk/desktop/desktop_entry.h"
#include "platform/gtk/desktop/module_copy.h"
#include "platform/gtk/desktop/private_dir.h"
#include "platform/gtk/desktop/replaced_notice.h"
#include "platform/gtk/desktop/xdg_dirs.h"
#include "platform/gtk/instance/single_instance.h"
#include "platform/gtk/main_loop.h"
#include "platform/gtk/windows/gtk_windows.h"
#include "platform/gtk/windows/web_profile.h"
#include "platform/worker_pool.h"

namespace zorvan {

namespace {

std::filesystem::path default_extensions_dir() {
  auto exe = executable_path();
  if (!exe) return {};
  auto dir = exe->parent_path();
  std::error_code error;
  if (std::filesystem::is_directory(dir / "web-extensions", error)) return dir / "web-extensions";
  return dir / ".." / "lib" / "zorvan-exchange" / "web-extensions";
}

// The engine's network process looks up the desktop's proxy settings. GIO's
// GNOME resolver reads them through GSettings, whose dconf backend keeps a
// session-bus connection that ends the whole process when the bus goes away;
// the engine does not recover from that, and every page of the shell loses
// the network. libproxy reads the environment's proxies and, through its
// desktop plug-ins, the desktop's own in a helper process of its own, so the
// network process holds no such connection. Set before any thread or helper
// process starts; a resolver the user chose stays.
void choose_proxy_resolver() { g_setenv("GIO_USE_PROXY_RESOLVER", "libproxy", FALSE); }

// Where portals are in use (GTK_USE_PORTAL=1, or inside Flatpak), GIO's
// network monitor and power-profile monitor in the engine's web and network
// processes ask the desktop portal over the shared session-bus connection,
// which ends each of those processes when the bus goes away: a restarted bus
// would take every page down with it. The kernel's routing news (netlink)
// and the power-profile service on the system bus tell the same without the
// session bus. Without portals GIO's own choice stays; a monitor the user
// chose stays too.
void choose_bus_free_monitors() {
  const char* use_portal = g_getenv("GTK_USE_PORTAL");
  bool portals = (use_portal != nullptr && use_portal[0] == '1') || g_file_test("/.flatpak-info", G_FILE_TEST_EXISTS);
  if (!portals) return;
  g_setenv("GIO_USE_NETWORK_MONITOR", "netlink", FALSE);
  g_setenv("GIO_USE_POWER_PROFILE_MONITOR", "dbus", FALSE);
}

class GtkBackendImpl final : public GtkBackend {
 public:
  explicit GtkBackendImpl(GtkBackendOptions options) : options_(std::move(options)) {
    if (options_.web_extensions_dir.empty()) options_.web_extensions_dir = default_extensions_dir();
    choose_proxy_resolver();
    choose_bus_free_monitors();
  }

  ~GtkBackendImpl() override {
    // The loop answers nothing from now on, so tasks waiting on it finish
    // with an error; then the tasks go, before what they might still use.
    if (loop_) loop_->quit(0);
    tasks_.reset();
    if (windows_) windows_->set_sink(nullptr);
    windows_.reset();
    profile_.reset();
    replaced_watch_.reset();
    module_copy_.reset();
    single_instance_.reset();
  }

  Status init(const Config& config, PlatformSink& sink) override {
    if (loop_) return fail("the backend is set up already");
    config_ = config;
    sink_ = &sink;
    loop_ = std::make_unique<GLibEventLoop>();
    tasks_ = std::make_unique<WorkerPool>();
    windows_ = std::make_unique<GtkWindows>(*loop_, [this] { return prepare(); });
    windows_->set_sink(&sink);
    single_instance_ = std::make_unique<GAppSingleInstance>([this](HandOver hand_over, std::string token) {
      // Through the loop's queue, so that it comes after anything posted before.
      loop_->post([this, hand_over = std::move(hand_over), token = std::move(token)]() mutable {
        if (!token.empty()) windows_->set_activation_token(std::move(token));
        if (sink_ != nullptr) sink_->hand_over(std::move(hand_over));
      });
    });
    return ok();
  }

  EventLoop& loop() override { return *loop_; }
  WindowService& windows() override { return *windows_; }
  TaskPool& tasks() override { return *tasks_; }
  DataDirs& dirs() override { return dirs_; }
  SingleInstanceService& single_instance() override { return *single_instance_; }
  SchemeRegistrar& schemes() override { return schemes_; }

  GtkWindow* native_window(std::string_view label) const override {
    return windows_ ? windows_->native_window(label) : nullptr;
  }
  WebKitWebView* native_view(std::string_view label) const override {
    return windows_ ? windows_->native_view(label) : nullptr;
  }

 private:
  // GTK and the browser profile, brought up with the first window.
  Result<WebProfile*> prepare() {
    if (profile_) return profile_.get();
    if (!gtk_ready_) {
      // X11 first: window positions and keep-above work there.
      gdk_set_allowed_backends("x11,*");
      static std::once_flag names;
      std::call_once(names, [] {
        // The program name is the windows' class (WM_CLASS); naming it after
        // the application's desktop entry lets docks show that entry's name
        // and icon for them.
        if (g_get_prgname() == nullptr) g_set_prgname(std::string(APP_IDENTIFIER).c_str());
        g_set_application_name(std::string(PRODUCT_NAME).c_str());
      });
      if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0') return fail("cannot open display: DISPLAY is not set");
        return fail(std::string("cannot open display ") + display);
      }
      gtk_ready_ = true;
    }
    // The data directory and the profile are the user's alone, also when an
    // earlier version left them readable; a failure leaves them as they are.
    // The profile goes only into a private folder of its own: with none (the
    // data directory is a link, or another user's), it is kept in memory.
    auto app_dir = dirs_.app_data_dir(APP_IDENTIFIER);
    if (app_dir) (void)make_private_dir(*app_dir);
    if (options_.profile_dir) (void)make_private_dir(*options_.profile_dir);
    std::optional<std::filesystem::path> data_dir = options_.profile_dir ? options_.profile_dir : app_dir;
    if (data_dir && !private_profile_dir(*data_dir, WebProfile::PROFILE_FOLDER)) data_dir.reset();
    // Every web process of this run loads this run's own modules, also after
    // a package upgrade replaced the installed ones; the user hears once that
    // the upgrade takes effect at the next start.
    auto modules =
        private_modules(options_.web_extensions_dir, module_copy_bases(APP_IDENTIFIER), this_release(), &module_copy_);
    replaced_watch_ = watch_own_executable();
    profile_ = std::make_unique<WebProfile>(config_, data_dir, modules);
    return profile_.get();
  }

  GtkBackendOptions options_;
  Config config_;
  PlatformSink* sink_ = nullptr;
  bool gtk_ready_ = false;
  std::unique_ptr<GLibEventLoop> loop_;
  std::unique_ptr<WorkerPool> tasks_;
  std::unique_ptr<ModuleCopy> module_copy_;
  std::unique_ptr<ReplacementWatch> replaced_watch_;
  std::unique_ptr<WebProfile> profile_;
  std::unique_ptr<GtkWindows> windows_;
  std::unique_ptr<GAppSingleInstance> single_instance_;
  XdgDataDirs dirs_;
  DesktopSchemeRegistrar schemes_;
};

}  // namespace

std::unique_ptr<GtkBackend> make_gtk_backend(GtkBackendOptions options) {
  return std::make_unique<GtkBackendImpl>(std::move(options));
}

std::unique_ptr<Backend> make_gtk_backend(int, char**) { return make_gtk_backend(GtkBackendOptions{}); }

}  // namespace zorvan
