// Permission requests of pages: notifications are granted to pages of the
// exchange and shown through the desktop's notification service (a click
// brings the page's window to the front); every other request, and every
// request of another origin, is denied without a prompt.
#pragma once

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace zorvan {

// Once per context: the exchange's notifications granted before any page asks.
void attach_context_permissions(WebKitWebContext* context);
// Per view: requests answered, notifications shown.
void attach_permissions(WebKitWebView* view);

}  // namespace zorvan
