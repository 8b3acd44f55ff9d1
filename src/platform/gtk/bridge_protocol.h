// What the web-process extension and the window side of the command bridge
// say to each other. Shared by both; plain constants, no dependencies.
#pragma once

namespace zorvan::bridge_protocol {

// Web process -> window: one command call.
//   (command, origin, url, is_bytes, json, bytes)
// origin and url are those of the calling document as the engine knows them;
// an opaque origin is "null". json is the arguments when is_bytes is false;
// bytes is the raw payload when it is true.
inline constexpr char CALL_MESSAGE[] = "zorvan.invoke";
inline constexpr char CALL_FORMAT[] = "(sssbsay)";

// Window -> web process, the reply to CALL_MESSAGE: (resolved, json), json
// being the success value or the error value.
inline constexpr char REPLY_MESSAGE[] = "zorvan.reply";
inline constexpr char REPLY_FORMAT[] = "(bs)";

// The shell's own scheme for built-in content, and the one host it serves.
inline constexpr char LOCAL_SCHEME[] = "zorvan-app";
inline constexpr char LOCAL_HOST[] = "localhost";
inline constexpr char LOCAL_ORIGIN[] = "zorvan-app://localhost";

}  // namespace zorvan::bridge_protocol
