/*
 * Two signals of a web view, "decide-policy" for new-window navigations and "create" for
 * window.open, end in route(), which gathers the facts of the request, has route_new_window
 * choose, and then refuses, launches the default browser or queues a shell window on the main
 * loop. Both handlers share one LinksOut that the view owns. Addresses of the shell's own scheme
 * never reach route().
 */
#include "platform/gtk/browser/links_out.h"

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include "browser/behaviour.h"
#include "config.h"
#include "platform/gtk/browser/page_guard.h"
#include "platform/gtk/browser/user_activation.h"

namespace zorvan {

namespace {

// Lives as the view's object data and is deleted with it, so the handlers may use the raw pointer
// they are given.
struct LinksOut {
  std::function<void(const std::string&)> open_shell_window;
  std::function<std::size_t()> open_page_windows;
};

void route(LinksOut& links, WebKitWebView* view, const char* uri, bool gesture) {
  if (uri == nullptr) return;
  NewWindowRequest request;
  request.url = uri;
  request.user_gesture = gesture;
  // Each click or key press of the user routes at most one window or launch.
  request.activation_unused = activation_unused(view, ActivationUse::new_window);
  // Reading the page guard's note also removes it, so ask once per request: a second call for the
  // same link would get false.
  request.from_site_frame = site_asked_to_open(view, uri);
  request.open_page_windows = links.open_page_windows();
  const NewWindowRoute where = route_new_window(site_origin(), request);
  // Spent only after the decision, and not on a refusal, so a refused request leaves the user's
  // click for a later one.
  if (where != NewWindowRoute::refuse) take_activation(view, ActivationUse::new_window);
  switch (where) {
    case NewWindowRoute::refuse:
      return;
    case NewWindowRoute::default_browser:
      open_in_default_browser(desktop_address(uri));
      return;
    case NewWindowRoute::shell_window: {
      // Later, from the loop: the engine is still inside its signal.
      auto* job = new std::pair<std::function<void(const std::string&)>, std::string>(links.open_shell_window, uri);
      // The job carries its own copies of the callback and the address, because uri belongs to the
      // engine's request and the view may be gone when the loop gets here. The destroy notify
      // frees the job once the source is removed.
      g_idle_add_full(
          G_PRIORITY_DEFAULT,
          [](gpointer data) -> gboolean {
            auto* j = static_cast<std::pair<std::function<void(const std::string&)>, std::string>*>(data);
            j->first(j->second);
            return G_SOURCE_REMOVE;
          },
          job,
          [](gpointer data) {
            delete static_cast<std::pair<std::function<void(const std::string&)>, std::string>*>(data);
          });
      return;
    }
  }
}

// A target=_blank link or a form aimed at a new window: never opened by the
// engine; routed instead. Links of the shell's own scheme are left to their
// own handler.
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (is_own_scheme(uri)) return FALSE;
  // Ignored before routing, so the engine opens nothing even when route() refuses.
  webkit_policy_decision_ignore(decision);
  route(*static_cast<LinksOut*>(data), view, uri, webkit_navigation_action_is_user_gesture(action) != FALSE);
  return TRUE;
}

// window.open: the engine asks for a new web view; it gets none.
GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!is_own_scheme(uri)) {
    route(*static_cast<LinksOut*>(data), view, uri, webkit_navigation_action_is_user_gesture(action) != FALSE);
  }
  // Null tells the engine that no view was made, whatever route() did with the address.
  return nullptr;
}

}  // namespace

bool is_own_scheme(const char* uri) {
  // A null address, or one without a scheme, leaves this null and the answer false.
  char* scheme = uri ? g_uri_parse_scheme(uri) : nullptr;
  bool ours = scheme && g_ascii_strcasecmp(scheme, std::string(DEEP_LINK_SCHEME).c_str()) == 0;
  g_free(scheme);
  return ours;
}

void attach_links_out(WebKitWebView* view, std::function<void(const std::string& url)> open_shell_window,
                      std::function<std::size_t()> open_page_windows) {
  auto* links = new LinksOut{std::move(open_shell_window), std::move(open_page_windows)};
  g_object_set_data_full(G_OBJECT(view), "zorvan-links-out", links,
                         [](gpointer p) { delete static_cast<LinksOut*>(p); });
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), links);
  g_signal_connect(view, "create", G_CALLBACK(on_create), links);
  track_user_activation(view);
}

void open_in_default_browser(const std::string& url) {
  // With no callback given, a failed launch goes unreported.
  g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, nullptr, nullptr, nullptr);
}

}  // namespace zorvan
