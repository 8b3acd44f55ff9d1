// Downloads: each one asks where to save it with the desktop's save dialog
// (the portal where there is one), never replaces a file the user was not
// asked about nor a folder, is written under a hidden name until it is
// complete (and removed on failure), and ends with a notification. A frame
// of another origin cannot start one without the user's gesture.
#pragma once

typedef struct _WebKitWebView WebKitWebView;

namespace zorvan {

void attach_downloads(WebKitWebView* view);

}  // namespace zorvan
