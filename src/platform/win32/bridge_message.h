// The messages of the command bridge between a page and the host, as JSON:
// a call {zorvan: true, id, command (the name as a JSON string literal),
// opaque, args (JSON text) | bytes}, and the answer {zorvanReply: true, id,
// ok, value}. The name and the arguments travel as JSON text of their own so
// that what the page wrote reaches the host unchanged, lone surrogates
// included, whatever the runtime does with strings.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/types.h"

namespace zorvan {

// The origin under which the built-in fallback page is served.
inline constexpr char LOCAL_ORIGIN[] = "https://zorvan-app.localhost";

struct BridgeCall {
  Json id;           // echoed in the answer
  CommandCall call;  // set when refusal is empty
  // Answered at once, before any access check: a call over the size limit
  // or a command name that is no JSON string literal. Arguments that cannot
  // be read are not refused here; they arrive as call.args_error.
  std::optional<std::string> refusal;
};

// Reads a message a page posted. source is the sending document's URL as the
// runtime reports it: the caller's identity comes from it alone (the page can
// only say that its origin is opaque, which makes the caller "null"). None:
// not a call of the bridge at all.
std::optional<BridgeCall> decode_bridge_call(std::string_view json, std::string_view source,
                                             const std::string& window_label);

std::string encode_bridge_answer(const Json& id, bool ok, const Json& value);

// "scheme://host[:port]" of an absolute URL; empty when it has none.
std::string origin_of(std::string_view url);

}  // namespace zorvan
