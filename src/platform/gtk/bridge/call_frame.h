// The bytes one bridge call travels in, from the web-process extension to the
// window side, and the reply's text back. A call is one byte string instead
// of a tuple of values: the engine then copies one block each way, with no
// tree of values to build, lay out and free per call. Shared by both sides;
// depends on GLib only.
#pragma once

#include <glib.h>

#include <cstddef>
#include <optional>
#include <string_view>

namespace zorvan::bridge_protocol {

// What one call carries. command_literal is the name as a JSON string
// literal; origin and url are those of the calling document as the engine
// knows them; payload is the arguments' JSON text, or their raw bytes when
// is_bytes.
struct CallFrame {
  std::string_view command_literal;
  std::string_view origin;
  std::string_view url;
  bool is_bytes = false;
  std::string_view payload;
};

// The call as a CALL_FORMAT value (floating): its kind ('j' for JSON text,
// 'b' for raw bytes), then the literal, the origin and the URL, each ended by
// a NUL, then the payload to the end. None of the three texts may hold a NUL
// (a literal escapes it, the engine's origin and URL have none).
GVariant* make_call_frame(const CallFrame& call);

// Reads a CALL_FORMAT value; the views point into it. None when it is not
// one: the wrong type, a missing field, an unknown kind, a text that is not
// UTF-8, or JSON arguments that are not UTF-8 text.
std::optional<CallFrame> read_call_frame(GVariant* value);

// The reply as a REPLY_FORMAT value (floating): '1' when the call resolved,
// '0' when it was rejected, then the JSON text of the value. Null when the
// text is not UTF-8.
GVariant* make_reply_frame(bool resolved, std::string_view json);

struct ReplyFrame {
  bool resolved = false;
  const char* json = nullptr;  // points into the value
};

// Reads a REPLY_FORMAT value; none when it is not one.
std::optional<ReplyFrame> read_reply_frame(GVariant* value);

}  // namespace zorvan::bridge_protocol
