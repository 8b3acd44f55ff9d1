// The message a page's window.close() sends from the web process to its
// window. Shared by the web-process extension and the window side.
#pragma once

namespace zorvan::page_close_protocol {

// Web process -> window, no parameters: the top document called window.close().
inline constexpr char CLOSE_MESSAGE[] = "zorvan.page-close";

}  // namespace zorvan::page_close_protocol
