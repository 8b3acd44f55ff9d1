// What a page may make a window of the shell do beyond showing itself:
// script dialogs, printing, HTTP authentication and links of the shell's own
// scheme. A page of the exchange (or the shell's own page) keeps them; a
// frame of any other origin, whether inside an exchange page or shown in the
// window itself, does not.
//
// - alert, confirm, prompt and the leave-page question are shown, in a dialog
//   window that names the asking site, only for frames of the exchange or the
//   shell's own page; for any other frame they are not shown at all (alert
//   returns, confirm answers false, prompt null, and the page may be left).
// - print() opens the print dialog only while the calling frame has the
//   user's activation (a click or key press just before).
// - An HTTP authentication request from a server other than the exchange is
//   cancelled; a proxy's request is left to the engine.
// - A link of the shell's scheme goes to the desktop only when the user
//   clicked that very link in a frame of the exchange or the shell's own
//   page; any other navigation to the scheme is dropped.
// - Every dialog of the page goes away when the page navigates or the window
//   is told to load another address.
#pragma once

#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace zorvan {

// Puts the guard on a web view; call before any other handler of the view's
// "decide-policy" signal is connected. The guard lives as long as the view.
void guard_page(WebKitWebView* view);

// Whether the latest request of the view's page for a new window, for uri,
// was made by a document of the exchange (or the shell's own page) in the
// last moments. Answers once per request.
bool site_asked_to_open(WebKitWebView* view, const char* uri);

// The origin of the document in the view's page that last clicked a link
// marked for download to uri in the last moments, as the engine knows it;
// empty when none did. Answers once per click.
std::string download_link_origin(WebKitWebView* view, const char* uri);

// Closes whatever dialog the view's page has open (a dialog of the page is
// answered as cancelled) and cancels its pending authentication requests.
void dismiss_page_dialogs(WebKitWebView* view);

}  // namespace zorvan
