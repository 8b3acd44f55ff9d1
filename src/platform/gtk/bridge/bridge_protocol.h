// What the web-process extension and the window side of the command bridge
// say to each other. Shared by both; plain constants, no dependencies.
#pragma once

namespace zorvan::bridge_protocol {

// Web process -> window: one command call, as one byte string (its layout
// in call_frame.h): the command name as a JSON string literal, so that every
// character the page sent (a NUL, a lone surrogate) arrives as it was; the
// origin and URL of the calling document as the engine knows them (an opaque
// origin is "null"); and the arguments' JSON text or their raw payload.
// Together the name and the arguments hold at most MAX_CALL_BYTES.
inline constexpr char CALL_MESSAGE[] = "zorvan.invoke";
inline constexpr char CALL_FORMAT[] = "ay";

// Window -> web process, the reply to CALL_MESSAGE: whether the call
// resolved, then the JSON text of the success value or the error value.
inline constexpr char REPLY_MESSAGE[] = "zorvan.reply";
inline constexpr char REPLY_FORMAT[] = "s";

// Window -> web process, each time the view commits a new document: (admitted),
// whether the window's label admits any call at all. A page of a window that
// does not is refused in the web process, before its arguments leave it.
inline constexpr char WINDOW_MESSAGE[] = "zorvan.window";
inline constexpr char WINDOW_FORMAT[] = "(b)";

// Given to every web process when it starts: (origins), the origins whose
// documents may call. A call from any other document is refused in the web
// process. The window side checks every call again in full.
inline constexpr char INIT_FORMAT[] = "(as)";

// The shell's own scheme for built-in content, and the one host it serves.
inline constexpr char LOCAL_SCHEME[] = "zorvan-app";
inline constexpr char LOCAL_HOST[] = "localhost";
inline constexpr char LOCAL_ORIGIN[] = "zorvan-app://localhost";

}  // namespace zorvan::bridge_protocol
