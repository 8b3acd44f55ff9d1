// Ends the web process as soon as the shell that started it ends, however it
// ends, even a SIGKILL. Without this a web process whose main thread is busy
// (a page in a long script) lives on until the engine's own watchdog ends
// it, seconds later.
#pragma once

namespace zorvan {

// Called once, when the web process loads the extension.
void end_with_parent();

}  // namespace zorvan
