// A web view whose page cannot be reached (the exchange down, the network
// gone, a certificate that does not check out) shows the shell's own page in
// its place: the host, what went wrong in plain words and a "Try again"
// button. A view on that page tries again by itself when the network comes
// back and on a growing interval, one load at a time; after a certificate
// error it waits for the user. Only failures before the server answered
// count: whatever the server sent, an HTTP error page included, stays.
#pragma once

#include <glib.h>

#include "browser/load_failure.h"

typedef struct _WebKitWebView WebKitWebView;

namespace zorvan {

void attach_load_error_page(WebKitWebView* view);

// What a failed load's error means for the page above.
LoadFailure classify_load_error(GQuark domain, int code);

// True while the view shows the page (or is loading it); reload_page asks
// this to load the page that failed rather than the error page.
bool showing_load_error_page(WebKitWebView* view);

// Loads the page that failed again, at once.
void retry_failed_load(WebKitWebView* view);

}  // namespace zorvan
