// The keys and the context menu of a shell window, and what a page's
// window.close() does. Keys: F5 and Ctrl+R reload, Alt+Left and Alt+Right
// go back and forward, Ctrl+P prints, Ctrl+F finds in the page (Enter and
// Shift+Enter go to the next and previous match, Escape ends it); there are
// no zoom keys. The context menu keeps cut, copy, paste,
// select all and copy link, adds "Open Link in Browser" for web links, and
// shows "Inspect Element" in test builds only. A page's window.close()
// closes a pop-out or plain window as its close button would; the main
// window stays. A plain window (not main, not a pop-out) takes its page's title.
#pragma once

#include <string>

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace zorvan {

// Call before the window is first shown: the find bar goes over the view.
void attach_keys_and_menu(GtkWindow* window, WebKitWebView* view, const std::string& label);

}  // namespace zorvan
