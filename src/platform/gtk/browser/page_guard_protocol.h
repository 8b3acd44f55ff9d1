// What the page guard's web-process extension tells a window about its page.
// Shared by both sides; plain constants, no dependencies.
#pragma once

namespace zorvan::page_guard_protocol {

// Web process -> window, no reply: (kind, origin, detail, gesture).
// origin is that of the frame concerned as the engine knows it ("null" when
// opaque); gesture says whether the frame had the user's activation.
//   kind "alert", "confirm", "prompt": the frame is about to show that dialog;
//     detail is its message.
//   kind "beforeunload": the frame is being asked whether it may be left.
//   kind "print": the frame called print().
//   kind "link": the user clicked a link of the shell's own scheme in the
//     frame; detail is the link's address.
inline constexpr char NOTE_MESSAGE[] = "zorvan.guard";
inline constexpr char NOTE_FORMAT[] = "(sssb)";

}  // namespace zorvan::page_guard_protocol
