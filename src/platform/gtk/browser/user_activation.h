// The user's own activations of a web view: a mouse button or a finger going
// down on it, or a key going down that was not already held. A held key's
// repeats are not new activations: the key counts once until it is released.
// Each use of an activation (a new window or launch, a download's save
// dialog) takes it for itself, so one click or key press serves each use at
// most once, whatever the page asks and however it passes the click on.
#pragma once

typedef struct _WebKitWebView WebKitWebView;

namespace zorvan {

enum class ActivationUse { new_window, download, count };

// Starts counting the view's activations; more calls do nothing more.
void track_user_activation(WebKitWebView* view);

// Whether the user activated the view since use last took an activation.
bool activation_unused(WebKitWebView* view, ActivationUse use);

// Marks the view's latest activation as taken by use.
void take_activation(WebKitWebView* view, ActivationUse use);

}  // namespace zorvan
