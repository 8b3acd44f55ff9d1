// The desktop backend for Linux: GTK 3 windows with WebKitGTK 4.1 web views,
// the GLib main loop, worker threads, XDG data directories, single instance
// through a per-user lock with the session bus and a socket of its own as
// hand-over channels, and URL schemes registered with a desktop entry.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "platform/services.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace zorvan {

class GtkBackend;

struct GtkBackendOptions {
  // The folder of the command bridge's web-process extension. Empty: the
  // "web-extensions" folder beside the executable, or, for an installed
  // shell, ../lib/zorvan-exchange/web-extensions from the executable.
  std::filesystem::path web_extensions_dir;
  // Where the browser profile keeps its data. None: under the per-application
  // data directory, or in memory when that cannot be resolved.
  std::optional<std::filesystem::path> profile_dir;
};

// The backend the executable runs on. GTK is brought up only when the first
// window is created, so that a launch without a display can still hand its
// command line to a running instance.
std::unique_ptr<Backend> make_gtk_backend(int argc, char** argv);
std::unique_ptr<GtkBackend> make_gtk_backend(GtkBackendOptions options);

class GtkBackend : public Backend {
 public:
  // The native objects behind a window label, or null.
  virtual GtkWindow* native_window(std::string_view label) const = 0;
  virtual WebKitWebView* native_view(std::string_view label) const = 0;
};

}  // namespace zorvan
