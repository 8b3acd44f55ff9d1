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

// Sets a record's geometry from a window's as read at one moment: "x" and
// "y" from the outer position, "w" and "h" from the content size, each
// divided by the scale factor, and "scale", the scale factor "x" and "y"
// were divided by. A position or size that could not be read keeps its
// members.
void record_popout_geometry(Json& record, double scale, const Result<PhysicalPosition>& position,
                            const Result<PhysicalSize>& size);

}  // namespace zorvan
