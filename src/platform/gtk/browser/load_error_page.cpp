#include "platform/gtk/browser/load_error_page.h"

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <set>
#include <string>

#include "platform/gtk/windows/pinned_certificate.h"

namespace zorvan {

namespace {

constexpr const char* STATE_KEY = "zorvan-load-error-page";

struct ErrorPageState {
  WebKitWebView* view = nullptr;
  std::string failed_uri;  // the page that could not be reached; empty while none
  LoadFailure failure = LoadFailure::not_shown;
  unsigned failed_attempts = 0;  // automatic attempts that failed in a row
  bool loading_error_page = false;
  bool showing_error_page = false;
  guint retry_timer = 0;
  // A load that failed with the pinned certificate, loaded again once the
  // pin is renewed; renewed once until a page commits, so that a pin the
  // engine still refuses shows the error page rather than loop.
  std::string renewed_uri;
  bool pin_renewed = false;
  guint renewed_load = 0;

  ~ErrorPageState() {
    if (retry_timer != 0) g_source_remove(retry_timer);
    if (renewed_load != 0) g_source_remove(renewed_load);
  }
};

// Every view's state, for the network monitor's news.
std::set<ErrorPageState*>& states() {
  static std::set<ErrorPageState*> all;
  return all;
}

ErrorPageState* state_of(WebKitWebView* view) {
  return static_cast<ErrorPageState*>(g_object_get_data(G_OBJECT(view), STATE_KEY));
}

void cancel_timer(ErrorPageState& s) {
  if (s.retry_timer != 0) g_source_remove(s.retry_timer);
  s.retry_timer = 0;
}

// One attempt, and only from the error page: a load already on its way (an
// earlier attempt, the user's click, a link) is never doubled.
void retry(ErrorPageState& s) {
  cancel_timer(s);
  if (!s.showing_error_page || s.failed_uri.empty()) return;
  s.showing_error_page = false;
  webkit_web_view_load_uri(s.view, s.failed_uri.c_str());
}

gboolean on_retry_timer(gpointer data) {
  auto& s = *static_cast<ErrorPageState*>(data);
  s.retry_timer = 0;
  if (s.showing_error_page) ++s.failed_attempts;
  retry(s);
  return G_SOURCE_REMOVE;
}

void on_network_changed(GNetworkMonitor*, gboolean available, gpointer) {
  if (!available) return;
  for (ErrorPageState* s : states()) {
    if (retries_by_itself(s->failure)) retry(*s);
  }
}

void watch_network() {
  static bool watching = false;
  if (watching) return;
  watching = true;
  g_signal_connect(g_network_monitor_get_default(), "network-changed", G_CALLBACK(on_network_changed), nullptr);
}

void show_error_page(ErrorPageState& s, const char* uri, LoadFailure failure, const char* engine_text) {
  cancel_timer(s);
  s.failed_uri = uri != nullptr ? uri : "";
  s.failure = failure;
  std::optional<std::chrono::seconds> retry_in;
  if (retries_by_itself(failure)) retry_in = load_retry_delay(s.failed_attempts);
  std::string html = load_failure_page_html(s.failed_uri, failure, engine_text != nullptr ? engine_text : "", retry_in);
  s.loading_error_page = true;
  s.showing_error_page = false;
  // In place of the page that failed, which stays the view's address and the
  // one to load again; the error page itself has no origin of the site.
  webkit_web_view_load_alternate_html(s.view, html.c_str(), s.failed_uri.c_str(), nullptr);
  if (retry_in) {
    s.retry_timer = g_timeout_add_seconds(static_cast<guint>(retry_in->count()), on_retry_timer, &s);
  }
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent event, const gchar* uri, GError* error, gpointer data) {
  auto& s = *static_cast<ErrorPageState*>(data);
  // The error page's own load, cut short by the next one.
  if (s.loading_error_page) {
    s.loading_error_page = false;
    return FALSE;
  }
  // Once the server answered, what it sent is its page.
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_REDIRECTED) return FALSE;
  LoadFailure failure = error != nullptr ? classify_load_error(error->domain, error->code) : LoadFailure::not_shown;
  if (!shows_failure_page(failure)) return FALSE;
  show_error_page(s, uri, failure, error->message);
  return TRUE;
}

gboolean on_renewed_load(gpointer data) {
  auto& s = *static_cast<ErrorPageState*>(data);
  s.renewed_load = 0;
  webkit_web_view_load_uri(s.view, s.renewed_uri.c_str());
  return G_SOURCE_REMOVE;
}

gboolean on_tls_failed(WebKitWebView* view, const gchar* uri, GTlsCertificate* cert, GTlsCertificateFlags,
                       gpointer data) {
  auto& s = *static_cast<ErrorPageState*>(data);
  if (s.loading_error_page) return FALSE;
  if (!s.pin_renewed && renew_certificate_pin(webkit_web_view_get_context(view), uri, cert)) {
    // Loaded again from the loop, once this failed load is done with.
    s.pin_renewed = true;
    s.renewed_uri = uri;
    if (s.renewed_load == 0) s.renewed_load = g_idle_add(on_renewed_load, &s);
    return TRUE;
  }
  show_error_page(s, uri, LoadFailure::certificate, nullptr);
  return TRUE;
}

// A request of a frame or a script that fails with the pinned certificate
// renews the pin; the page asks again as it does after any network error.
void on_resource_tls_failed(WebKitWebResource* resource, GTlsCertificate* cert, GTlsCertificateFlags, gpointer data) {
  renew_certificate_pin(static_cast<WebKitWebContext*>(data), webkit_web_resource_get_uri(resource), cert);
}

void on_resource_started(WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest*, gpointer data) {
  g_signal_connect(resource, "failed-with-tls-errors", G_CALLBACK(on_resource_tls_failed), data);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto& s = *static_cast<ErrorPageState*>(data);
  if (s.loading_error_page) {
    // Up from its commit on: a load started after that replaces it.
    if (event == WEBKIT_LOAD_COMMITTED) {
      s.loading_error_page = false;
      s.showing_error_page = true;
    }
    return;
  }
  // Another load (an attempt, the button, a link) replaces the error page:
  // the pending attempt waits for it, and only a failure brings it back.
  if (event == WEBKIT_LOAD_STARTED) {
    s.showing_error_page = false;
    cancel_timer(s);
  } else if (event == WEBKIT_LOAD_COMMITTED) {
    // The server answered: the next failure starts counting afresh.
    s.failed_attempts = 0;
    s.failure = LoadFailure::not_shown;
    s.pin_renewed = false;
  }
}

}  // namespace

LoadFailure classify_load_error(GQuark domain, int code) {
  if (domain == G_RESOLVER_ERROR) return LoadFailure::host_not_found;
  if (domain == G_TLS_ERROR) return LoadFailure::certificate;
  if (domain == G_IO_ERROR) {
    switch (code) {
      case G_IO_ERROR_CANCELLED:
        return LoadFailure::not_shown;
      case G_IO_ERROR_CONNECTION_REFUSED:
        return LoadFailure::refused;
      case G_IO_ERROR_TIMED_OUT:
        return LoadFailure::timed_out;
      case G_IO_ERROR_NETWORK_UNREACHABLE:
      case G_IO_ERROR_HOST_UNREACHABLE:
        return LoadFailure::offline;
      case G_IO_ERROR_CONNECTION_CLOSED:  // also a broken pipe
        return LoadFailure::connection_lost;
      default:
        return LoadFailure::other;
    }
  }
  if (domain == WEBKIT_NETWORK_ERROR) {
    switch (code) {
      case WEBKIT_NETWORK_ERROR_FAILED:
      case WEBKIT_NETWORK_ERROR_TRANSPORT:
        return LoadFailure::other;
      default:  // cancelled, an unknown scheme, a missing local file
        return LoadFailure::not_shown;
    }
  }
  // Policy decisions (a download, a link handed elsewhere), plug-ins, downloads.
  return LoadFailure::not_shown;
}

void attach_load_error_page(WebKitWebView* view) {
  watch_network();
  auto* state = new ErrorPageState;
  state->view = view;
  states().insert(state);
  g_object_set_data_full(G_OBJECT(view), STATE_KEY, state, [](gpointer p) {
    auto* s = static_cast<ErrorPageState*>(p);
    states().erase(s);
    delete s;
  });
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), state);
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_failed), state);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), state);
  // The profile outlives every view.
  WebKitWebContext* context = webkit_web_view_get_context(view);
  if (has_pinned_certificate(context)) {
    g_signal_connect(view, "resource-load-started", G_CALLBACK(on_resource_started), context);
  }
}

bool showing_load_error_page(WebKitWebView* view) {
  ErrorPageState* s = state_of(view);
  return s != nullptr && (s->showing_error_page || s->loading_error_page) && !s->failed_uri.empty();
}

void retry_failed_load(WebKitWebView* view) {
  ErrorPageState* s = state_of(view);
  if (s == nullptr || s->failed_uri.empty()) return;
  cancel_timer(*s);
  s->loading_error_page = false;
  s->showing_error_page = false;
  webkit_web_view_load_uri(view, s->failed_uri.c_str());
}

}  // namespace zorvan
