// Links that ask for a new window (target=_blank, window.open): pages of the
// exchange asked for by a page of the exchange open in a plain shell window
// (a bounded number of them), other sites in the user's default browser, and
// nothing opens without the user's gesture. One click or key press in the
// window opens at most one window or browser. The web view itself never
// opens a window of its own.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace zorvan {

// open_shell_window is called on the loop thread, after the signal that
// asked for it has returned; open_page_windows answers how many plain shell
// windows are open. The view must have the page guard.
void attach_links_out(WebKitWebView* view, std::function<void(const std::string& url)> open_shell_window,
                      std::function<std::size_t()> open_page_windows);

// Hands url to the desktop's default handler for its scheme.
void open_in_default_browser(const std::string& url);

// Whether uri is a link of the shell's own scheme (compared without case).
bool is_own_scheme(const char* uri);

}  // namespace zorvan
