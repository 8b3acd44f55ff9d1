// The desktop backend for Windows: Win32 windows with WebView2 web views,
// the Win32 message loop, worker threads, the roaming application data
// folder, single instance over a named pipe and URL schemes in the
// current user's registry.
#pragma once

#include <memory>

#include "platform/services.h"

namespace zorvan {

std::unique_ptr<Backend> make_win32_backend();

}  // namespace zorvan
