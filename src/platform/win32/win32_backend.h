// The desktop backend for Windows: Win32 windows with WebView2 web views,
// the Win32 message loop, worker threads, the roaming application data
// folder, single instance over a named pipe and URL schemes in the
// current user's registry.
#pragma once

#include <functional>
#include <memory>

#include "platform/services.h"

namespace zorvan {

// on_primary: called with the backend once this launch has claimed the
// single instance (not for a launch that hands over to a running one).
std::unique_ptr<Backend> make_win32_backend(std::function<void(Backend&)> on_primary = {});

}  // namespace zorvan
