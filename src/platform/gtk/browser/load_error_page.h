// A web view whose page cannot be reached (the exchange down, the network
// gone, a certificate that does not check out, no answer within the load
// deadline) shows the shell's own page in its place: the host, what went
// wrong in plain words, a "Try again" button and the way back. A view on
// that page for the exchange tries again by itself when the network comes
// back, as soon as the exchange takes connections again, and on a growing
// interval, one load at a time; after a certificate error it waits for the
// user. Another site's address gets a plain page with the way back and no
// attempts of its own. Whatever the server sent, an HTTP error page
// included, stays; only a page of the exchange cut off on its way is
// replaced.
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

// Back from the page: to the entry before the address that failed, else to
// the last page of the exchange the view showed (or the terminal). False
// when the view is not on the page, for the usual Back.
bool go_back_from_load_error_page(WebKitWebView* view);

// Loads the page that failed again, at once.
void retry_failed_load(WebKitWebView* view);

}  // namespace zorvan
