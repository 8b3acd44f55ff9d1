// Links the runtime would hand to the desktop itself. The runtime says which
// origin asked (for a sandboxed frame, the origin of the page that made it)
// but not which frame; which document navigates is told by where the
// navigation starts: the view's own NavigationStarting is the top
// document's, a frame's navigations are the frame's. A zorvan: launch is
// admitted only when the top document's navigation to that very address
// started just before it.
#include <WebView2.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "browser/behaviour.h"
#include "config.h"
#include "platform/win32/bridge/bridge_message.h"
#include "platform/win32/browser/browser_events.h"
#include "platform/win32/browser/external_links.h"
#include "platform/win32/com_callback.h"
#include "platform/win32/core/com.h"
#include "platform/win32/core/text.h"

namespace zorvan {

using win32::Callback;
using win32::ComPtr;
using win32::to_utf8;
using win32::to_wide;

void attach_external_links(ICoreWebView2* view, std::function<void(const std::wstring& uri)> open_external) {
  // The address the top document's latest navigation is going to; a launch
  // of any other address came from elsewhere.
  auto top_navigation = std::make_shared<std::optional<std::wstring>>();
  EventRegistrationToken token{};
  view->add_NavigationStarting(
      Callback<ICoreWebView2NavigationStartingEventHandler, IID_ICoreWebView2NavigationStartingEventHandler,
               ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>::
          make([top_navigation](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            LPWSTR text = nullptr;
            top_navigation->reset();
            if (SUCCEEDED(args->get_Uri(&text))) *top_navigation = win32::take_co_string(text);
            return S_OK;
          }).get(),
      &token);
  ComPtr<ICoreWebView2_18> view18;
  if (FAILED(view->QueryInterface(IID_ICoreWebView2_18, reinterpret_cast<void**>(view18.put())))) return;
  view18->add_LaunchingExternalUriScheme(
      Callback<ICoreWebView2LaunchingExternalUriSchemeEventHandler,
               IID_ICoreWebView2LaunchingExternalUriSchemeEventHandler, ICoreWebView2*,
               ICoreWebView2LaunchingExternalUriSchemeEventArgs*>::
          make([top_navigation, open = std::move(open_external)](
                   ICoreWebView2*, ICoreWebView2LaunchingExternalUriSchemeEventArgs* args) {
            LPWSTR text = nullptr;
            BOOL user = FALSE;
            if (FAILED(args->get_Uri(&text))) return S_OK;
            const std::wstring uri = win32::take_co_string(text);
            if (FAILED(args->get_IsUserInitiated(&user))) user = FALSE;
            std::string initiator;
            if (SUCCEEDED(args->get_InitiatingOrigin(&text))) initiator = to_utf8(win32::take_co_string(text));
            const bool from_top = top_navigation->has_value() && **top_navigation == uri;
            // Taken: a second launch of the same address needs a navigation of its own.
            if (from_top) top_navigation->reset();
            const ExternalLink decision = decide_external_link(uri, user != FALSE, from_top, initiator, site_origin());
            if (decision == ExternalLink::runtime_default) return S_OK;
            args->put_Cancel(TRUE);
            if (decision == ExternalLink::open) open(to_wide(desktop_address(to_utf8(uri))));
            return S_OK;
          }).get(),
      &token);
}

}  // namespace zorvan
