// Downloads: each one asks where to save it with the desktop's save dialog
// (the portal where there is one), never replaces a file the user was not
// asked about nor a folder, is written under a hidden name until it is
// complete (and removed on failure), and ends with a notification. A frame
// of another origin cannot start one without the user's gesture.
#pragma once

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace zorvan {

// Per view: what each navigation asked for, to judge the downloads it starts.
void attach_downloads(WebKitWebView* view);
// Once per context: every download of its views.
void attach_context_downloads(WebKitWebContext* context);

}  // namespace zorvan
