// The find bar (Ctrl+F): floats over the top right of a window's page, finds
// as the trader types, steps with Enter and Shift+Enter, and says where it is
// ("3 of 12", "Not found"). The current match stands out in the page; the
// other matches are not marked.
#pragma once

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace zorvan {

class FindBar;

// Puts the view into an overlay in the window, with the bar over it, hidden.
// The bar lives as long as the window.
FindBar* add_find_bar(GtkWindow* window, WebKitWebView* view);
void open_find_bar(FindBar& bar);
void close_find_bar(FindBar& bar);
bool find_bar_open(const FindBar& bar);

}  // namespace zorvan
