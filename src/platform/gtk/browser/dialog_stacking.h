// Dialogs that stand for one of the shell's windows (the save dialog, a
// page's alert, confirm or prompt, the print dialog) are transient for that
// window and kept above every other, a pinned pop-out included, so that no
// window of the shell covers their buttons.
#pragma once

namespace zorvan {

// Once per process, after GTK is initialised; later calls do nothing.
void keep_dialogs_in_front();

}  // namespace zorvan
