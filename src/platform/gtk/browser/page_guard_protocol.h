// What the page guard's web-process extension tells a window about its page.
// Shared by both sides; plain constants, no dependencies.
#pragma once

namespace zorvan::page_guard_protocol {

// Web process -> window, no reply: (kind, origin, detail, gesture, frame,
// document). origin is that of the document concerned as the engine knows it
// ("null" when opaque); gesture says whether its frame had the user's
// activation; frame is the engine's number for the frame, document the
// extension's number for the document the frame showed (a frame keeps its
// number across navigations, a document's number is never reused).
//   kind "alert", "confirm", "prompt": the frame is about to show that dialog;
//     detail is its message.
//   kind "beforeunload": the frame is being asked whether it may be left.
//   kind "print": the frame called print().
//   kind "done": the alert, confirm or prompt (detail) announced before by
//     this frame and document has returned.
//   kind "link": the user clicked a link of the shell's own scheme in the
//     frame; detail is the link's address.
//   kind "open": the frame asks for a new window, by window.open() or by a
//     click on a link aimed at another window; detail is the address.
//   kind "download": a link marked for download was clicked in the frame;
//     detail is its address.
//   kind "input": the user pressed a mouse button, a key (not a held key's
//     repeat) or touched the frame's document; detail is "top" for the
//     page's main frame, "frame" for any other.
inline constexpr char NOTE_MESSAGE[] = "zorvan.guard";
inline constexpr char NOTE_FORMAT[] = "(sssbtt)";

}  // namespace zorvan::page_guard_protocol
