// Which web process a new web view joins. Every window of the shell shows a
// page of the same site, so all of them share one web process: a new view is
// related to a view that is open already, and only the first view (or one
// opened when no other is left) starts a web process of its own. One process
// for all windows costs the least memory and makes a new window quicker to
// load; the price is that the site's pages share one script thread.
#pragma once

#include <vector>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitSettings WebKitSettings;

namespace zorvan {

// The view a new view with these settings should be related to, among the
// open ones; null when it should start on its own. A related view shares its
// settings, so only a view with the same settings qualifies.
WebKitWebView* related_view_for(const std::vector<WebKitWebView*>& open_views, WebKitSettings* settings);

}  // namespace zorvan
