// Dialogs that stand for one of the shell's windows (the save dialog, a
// page's alert, confirm or prompt, the print dialog) are transient for that
// window, have no minimize or maximize, and are kept above every window of
// the shell, a pinned pop-out included, while the trader is in the shell:
// no window of the shell covers their buttons, and another program the
// trader turns to covers them as it covers the shell's windows.
#pragma once

namespace zorvan {

// Once per process, after GTK is initialised; later calls do nothing.
void keep_dialogs_in_front();

}  // namespace zorvan
