// The window side of the command bridge: turns a call message from the
// web-process extension into a CommandCall for the sink, and carries the one
// answer back as the message's reply.
#pragma once

#include <string>

#include "platform/services.h"

typedef struct _WebKitUserMessage WebKitUserMessage;
typedef struct _WebKitWebView WebKitWebView;

namespace zorvan {

// Handles message if it is a bridge call received by the web view of the
// window labelled window_label; answers false for any other message.
// A malformed call is rejected at once and reaches no sink.
bool deliver_bridge_call(WebKitUserMessage* message, const std::string& window_label, PlatformSink& sink,
                         EventLoop& loop);

// Builds the call the sink gets from what the extension reported: the name
// from its JSON literal, byte for byte; the origin decides whether the frame
// is the shell's own content, and an opaque origin is reported as the page
// URL "null". Arguments the JSON reader cannot take become the call's
// args_error. Fails for a call over MAX_CALL_BYTES or a malformed name.
Result<CommandCall> make_command_call(std::string_view command_literal, std::string_view origin, std::string_view url,
                                      std::string window_label, bool is_bytes, std::string_view json,
                                      std::vector<std::uint8_t> bytes);

// Tells the pages of view, as each document commits, whether the window is
// admitted at all; one that is not has its calls refused in the web process.
void attach_bridge(WebKitWebView* view, bool admitted);

}  // namespace zorvan
