// A web view whose web process died shows a page of the shell's own (a
// heading, a short line and a Reload button) and reloads by itself once
// after a short pause; a page that dies again soon after that reload keeps
// the crash page until the user reloads. Each view recovers on its own, so
// views sharing a web process all come back.
#pragma once

typedef struct _WebKitWebView WebKitWebView;

namespace zorvan {

void attach_crash_recovery(WebKitWebView* view);

// Reloads the page the user sees; on the crash page, the page that died, and
// on the page for a site that could not be reached, that site's page.
void reload_page(WebKitWebView* view);

}  // namespace zorvan
