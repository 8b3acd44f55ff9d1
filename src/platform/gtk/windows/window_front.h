// Showing a new window in front of the shell's other windows.
#pragma once

typedef struct _GtkWindow GtkWindow;

namespace zorvan {

// Shows the window and everything in it, in front of the shell's other
// windows, as a window opened later is, and gives it the focus.
void show_in_front(GtkWindow* window);

}  // namespace zorvan
