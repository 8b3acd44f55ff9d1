// Keeps each pop-out's record in step with its window: every move and resize
// records the window's geometry, and the user's closing it forgets the pop-out.
#pragma once

#include <string>
#include <vector>

#include "platform/app.h"
#include "platform/types.h"

namespace zorvan {

// The window-event handler for every window; acts only on labels that begin
// with "popout-". Loop thread.
void track_popout_window_event(App& app, const std::string& label, WindowEventKind kind);

// The same for events reported together (the windows changed in one frame):
// they are applied in their order in one load-change-save of the store.
void track_popout_window_events(App& app, const std::vector<WindowEvent>& events);

}  // namespace zorvan
