#include "platform/gtk/browser/load_error_page.h"

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <set>
#include <string>

#include "config.h"
#include "platform/gtk/browser/site_check.h"
#include "platform/gtk/windows/pinned_certificate.h"

namespace zorvan {

namespace {

constexpr const char* STATE_KEY = "zorvan-load-error-page";

struct ErrorPageState {
  WebKitWebView* view = nullptr;
  std::string failed_uri;  // the page that could not be reached; empty while none
  LoadFailure failure = LoadFailure::not_shown;
  bool failed_on_site = false;  // failed_uri is a page of the exchange
  LoadRetry retry;
  bool loading_error_page = false;
  bool showing_error_page = false;
  guint retry_timer = 0;
  // The last page of the exchange this view showed: the way back from the page.
  std::string last_site_page;
  // A load under way that has not been answered yet, and when it gives up.
  guint deadline_timer = 0;
  bool deadline_passed = false;
  // A load that failed with the pinned certificate, loaded again once the
  // pin is renewed; renewed once until a page commits, so that a pin the
  // engine still refuses shows the error page rather than loop.
  std::string renewed_uri;
  bool pin_renewed = false;
  guint renewed_load = 0;

  ~ErrorPageState() {
    unwatch_site(this);
    if (deadline_timer != 0) g_source_remove(deadline_timer);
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
  unwatch_site(&s);
}

void cancel_deadline(ErrorPageState& s) {
  if (s.deadline_timer != 0) g_source_remove(s.deadline_timer);
  s.deadline_timer = 0;
}

// True while the view waits on the page for a failure it recovers from by itself.
bool waits_to_retry(const ErrorPageState& s) { return s.failed_on_site && retries_by_itself(s.failure); }

// One attempt, and only from the error page: a load already on its way (an
// earlier attempt, the user's click, a link) is never doubled.
void retry(ErrorPageState& s) {
  cancel_timer(s);
  if (!s.showing_error_page || s.failed_uri.empty()) return;
  s.showing_error_page = false;
  s.retry.on_attempt();
  webkit_web_view_load_uri(s.view, s.failed_uri.c_str());
}

gboolean on_retry_timer(gpointer data) {
  auto& s = *static_cast<ErrorPageState*>(data);
  s.retry_timer = 0;
  retry(s);
  return G_SOURCE_REMOVE;
}

void on_network_changed(GNetworkMonitor*, gboolean available, gpointer) {
  if (!available) return;
  for (ErrorPageState* s : states()) {
    if (waits_to_retry(*s)) retry(*s);
  }
}

// No answer in time: the load is stopped and counts as timed out. The
// engine reports the stop as a cancellation, which the flag turns into one.
gboolean on_deadline(gpointer data) {
  auto& s = *static_cast<ErrorPageState*>(data);
  s.deadline_timer = 0;
  s.deadline_passed = true;
  webkit_web_view_stop_loading(s.view);
  return G_SOURCE_REMOVE;
}

// The page to offer as the way back: the last page of the exchange this view
// showed, else the terminal.
std::string way_back(const ErrorPageState& s) {
  if (!s.last_site_page.empty()) return s.last_site_page;
  return std::string(site_origin()) + std::string(TERMINAL_PATH);
}

void watch_network() {
  static bool watching = false;
  if (watching) return;
  watching = true;
  g_signal_connect(g_network_monitor_get_default(), "network-changed", G_CALLBACK(on_network_changed), nullptr);
}

void on_site_check(ErrorPageState& s, bool answered) {
  if (s.showing_error_page && waits_to_retry(s) && s.retry.on_site_check(answered)) retry(s);
}

void show_error_page(ErrorPageState& s, const char* uri, LoadFailure failure, const char* engine_text) {
  cancel_timer(s);
  cancel_deadline(s);
  s.failed_uri = uri != nullptr ? uri : "";
  s.failure = failure;
  s.failed_on_site = is_site_page(site_origin(), s.failed_uri);
  std::string html;
  std::optional<std::chrono::seconds> retry_in;
  if (s.failed_on_site) {
    if (retries_by_itself(failure)) retry_in = s.retry.next_delay();
    html =
        load_failure_page_html(s.failed_uri, failure, engine_text != nullptr ? engine_text : "", retry_in, way_back(s));
  } else {
    // Another site's address: named, never loaded again by itself.
    html = foreign_load_failure_page_html(s.failed_uri, failure, way_back(s));
  }
  s.loading_error_page = true;
  s.showing_error_page = false;
  // In place of the page that failed, which stays the view's address and the
  // one to load again; the error page itself has no origin of the site.
  webkit_web_view_load_alternate_html(s.view, html.c_str(), s.failed_uri.c_str(), nullptr);
  if (retry_in) {
    s.retry_timer = g_timeout_add_seconds(static_cast<guint>(retry_in->count()), on_retry_timer, &s);
    watch_site(&s, [state = &s](bool answered) { on_site_check(*state, answered); });
  }
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent event, const gchar* uri, GError* error, gpointer data) {
  auto& s = *static_cast<ErrorPageState*>(data);
  const bool deadline_passed = s.deadline_passed;
  s.deadline_passed = false;
  cancel_deadline(s);
  // The error page's own load, cut short by the next one.
  if (s.loading_error_page) {
    s.loading_error_page = false;
    return FALSE;
  }
  LoadFailure failure = error != nullptr ? classify_load_error(error->domain, error->code) : LoadFailure::not_shown;
  // Stopped by the shell for want of an answer, rather than by a next load.
  if (deadline_passed && failure == LoadFailure::not_shown) failure = LoadFailure::timed_out;
  if (!shows_failure_page(failure)) return FALSE;
  // Once the server answered, what it sent is its page; but a page of the
  // exchange cut off on its way is no page to trade on.
  const bool answered = event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_REDIRECTED;
  if (answered && !is_site_page(site_origin(), uri != nullptr ? uri : "")) return FALSE;
  show_error_page(s, uri, failure, error != nullptr ? error->message : nullptr);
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

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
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
    cancel_deadline(s);
    s.deadline_passed = false;
    s.deadline_timer = g_timeout_add_seconds(static_cast<guint>(LOAD_DEADLINE.count()), on_deadline, &s);
  } else if (event == WEBKIT_LOAD_COMMITTED) {
    // The server answered: the next failure starts counting afresh.
    cancel_deadline(s);
    s.retry.on_answer();
    s.failure = LoadFailure::not_shown;
    s.pin_renewed = false;
    const char* uri = webkit_web_view_get_uri(view);
    if (uri != nullptr && is_site_page(site_origin(), uri)) s.last_site_page = uri;
  } else if (event == WEBKIT_LOAD_FINISHED) {
    cancel_deadline(s);
  }
}

}  // namespace

LoadFailure classify_load_error(GQuark domain, int code) {
  if (domain == G_RESOLVER_ERROR) return LoadFailure::host_not_found;
  // A certificate the shell refuses arrives as a TLS-errors signal of its
  // own; a TLS error here is a connection that broke in the handshake (reset,
  // closed, not TLS at all), which is worth trying again.
  if (domain == G_TLS_ERROR) return LoadFailure::connection_lost;
  if (domain == G_IO_ERROR) {
    switch (code) {
      case G_IO_ERROR_CANCELLED:
        // Given up by the network layer (a handshake that never ends), not
        // by a next load or the user, which the engine reports as its own.
        return LoadFailure::timed_out;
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

bool go_back_from_load_error_page(WebKitWebView* view) {
  ErrorPageState* s = state_of(view);
  if (s == nullptr || !showing_load_error_page(view)) return false;
  cancel_timer(*s);
  // The nearest entry before the failed address's own, when there is one;
  // else the way back the page offers.
  WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(view);
  for (gint i = -1;; --i) {
    WebKitBackForwardListItem* item = webkit_back_forward_list_get_nth_item(list, i);
    if (item == nullptr) break;
    if (s->failed_uri != webkit_back_forward_list_item_get_uri(item)) {
      webkit_web_view_go_to_back_forward_list_item(view, item);
      return true;
    }
  }
  webkit_web_view_load_uri(view, way_back(*s).c_str());
  return true;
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
