// What the web-process extension and the window side of the command bridge
// say to each other. Shared by both; plain constants, no dependencies.
#pragma once

namespace zorvan::bridge_protocol {

// Web process -> window: one command call.
//   (command, origin, url, is_bytes, json, bytes)
// command is the name as a JSON string literal, so that every character the
// page sent (a NUL, a lone surrogate) arrives as it was. origin and url are
// those of the calling document as the engine knows them; an opaque origin is
// "null". json is the arguments when is_bytes is false; bytes is the raw
// payload when it is true. Together they hold at most MAX_CALL_BYTES.
inline constexpr char CALL_MESSAGE[] = "zorvan.invoke";
inline constexpr char CALL_FORMAT[] = "(sssbsay)";

// Window -> web process, the reply to CALL_MESSAGE: (resolved, json), json
// being the success value or the error value.
inline constexpr char REPLY_MESSAGE[] = "zorvan.reply";
inline constexpr char REPLY_FORMAT[] = "(bs)";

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
