#include "platform/gtk/browser/crash_page.h"

#include <webkit2/webkit2.h>

#include <chrono>
#include <optional>
#include <string>

#include "browser/behaviour.h"
#include "platform/gtk/browser/load_error_page.h"
#include "platform/gtk/windows/pinned_certificate.h"

namespace zorvan {

namespace {

constexpr const char* STATE_KEY = "zorvan-crash-recovery";

struct CrashState {
  WebKitWebView* view = nullptr;
  std::string failed_uri;  // the page that died; empty while none did
  bool loading_crash_page = false;
  bool showing_crash_page = false;
  guint reload_timer = 0;
  std::optional<std::chrono::steady_clock::time_point> last_automatic_reload;

  ~CrashState() {
    if (reload_timer != 0) g_source_remove(reload_timer);
  }
};

CrashState* state_of(WebKitWebView* view) {
  return static_cast<CrashState*>(g_object_get_data(G_OBJECT(view), STATE_KEY));
}

void cancel_timer(CrashState& s) {
  if (s.reload_timer != 0) g_source_remove(s.reload_timer);
  s.reload_timer = 0;
}

gboolean on_reload_timer(gpointer data) {
  auto& s = *static_cast<CrashState*>(data);
  s.reload_timer = 0;
  if (s.showing_crash_page || s.loading_crash_page) {
    s.last_automatic_reload = std::chrono::steady_clock::now();
    s.showing_crash_page = false;
    // The network process may have ended with the web process.
    renew_certificate_pin(webkit_web_view_get_context(s.view));
    webkit_web_view_load_uri(s.view, s.failed_uri.c_str());
  }
  return G_SOURCE_REMOVE;
}

void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  // The shell ending a web process on purpose is no crash.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  auto& s = *static_cast<CrashState*>(data);
  // A crash while the crash page is up concerns the page that died before.
  if (!s.showing_crash_page && !s.loading_crash_page) {
    const char* uri = webkit_web_view_get_uri(view);
    s.failed_uri = uri != nullptr ? uri : "";
  }
  if (s.failed_uri.empty()) return;
  cancel_timer(s);
  s.loading_crash_page = true;
  s.showing_crash_page = false;
  const bool reload = reload_after_crash(s.last_automatic_reload, std::chrono::steady_clock::now());
  std::string html = crash_page_html(
      s.failed_uri, reload ? std::optional<std::chrono::milliseconds>(CRASH_RELOAD_PAUSE) : std::nullopt);
  // Shown in place of the page that died, which stays the one to reload; the
  // crash page itself has no origin of the exchange.
  webkit_web_view_load_alternate_html(view, html.c_str(), s.failed_uri.c_str(), nullptr);
  if (reload) {
    s.reload_timer = g_timeout_add(static_cast<guint>(CRASH_RELOAD_PAUSE.count()), on_reload_timer, &s);
  }
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto& s = *static_cast<CrashState*>(data);
  if (s.loading_crash_page) {
    if (event == WEBKIT_LOAD_FINISHED) {
      s.loading_crash_page = false;
      s.showing_crash_page = true;
    }
    return;
  }
  // Any other load (a link, the user's reload) replaces the crash page and
  // makes the pending automatic reload pointless.
  if (event == WEBKIT_LOAD_STARTED) {
    s.showing_crash_page = false;
    cancel_timer(s);
  }
}

}  // namespace

void attach_crash_recovery(WebKitWebView* view) {
  auto* state = new CrashState;
  state->view = view;
  g_object_set_data_full(G_OBJECT(view), STATE_KEY, state, [](gpointer p) { delete static_cast<CrashState*>(p); });
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_terminated), state);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), state);
}

void reload_page(WebKitWebView* view) {
  CrashState* s = state_of(view);
  if (s != nullptr && (s->showing_crash_page || s->loading_crash_page)) {
    cancel_timer(*s);
    s->loading_crash_page = false;
    s->showing_crash_page = false;
    renew_certificate_pin(webkit_web_view_get_context(view));
    webkit_web_view_load_uri(view, s->failed_uri.c_str());
    return;
  }
  if (showing_load_error_page(view)) {
    retry_failed_load(view);
    return;
  }
  webkit_web_view_reload(view);
}

}  // namespace zorvan
