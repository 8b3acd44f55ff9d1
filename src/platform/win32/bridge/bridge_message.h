// The messages of the command bridge between a page and the host, as JSON:
// a call {zorvan: true, id, doc, command (the name as a JSON string
// literal), opaque, args (JSON text) | bytes}, and the answer {zorvanReply:
// true, id, doc, ok, value}. doc is a random mark each document makes for
// itself: a document takes only the answers that carry its own. The name and the arguments travel as JSON text of their
// own so that what the page wrote reaches the host unchanged, lone surrogates included, whatever the runtime does with
// strings.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config.h"
#include "platform/bridge_text.h"
#include "platform/types.h"

namespace zorvan {

// The origin under which the built-in fallback page is served.
inline constexpr char LOCAL_ORIGIN[] = "https://zorvan-app.localhost";

// The longest message a page may post that can still be a call within
// MAX_CALL_BYTES, with room for the call's other members.
inline constexpr std::size_t MAX_MESSAGE_BYTES = 6 * MAX_CALL_BYTES + 64 * 1024;

struct BridgeCall {
  Json id;           // echoed in the answer
  Json document;     // the calling document's own mark, echoed too (null: none)
  CommandCall call;  // set when refusal is empty
  // Answered at once, before any access check: a command name that is no
  // JSON string literal, which names no caller's command at all.
  std::optional<std::string> refusal;
  // Why the call did not arrive whole (over the size limit, or arguments the
  // page could not turn into JSON): told only to a caller the access policy
  // admits. Arguments that arrived but cannot be read are no such case; they
  // reach the command surface as call.args_error.
  std::optional<std::string> unsent;
};

// Reads a message a page posted. source is the sending document's URL as the
// runtime reports it: the caller's identity comes from it alone (the page can
// only say that its origin is opaque, which makes the caller "null"). None:
// not a call of the bridge at all.
std::optional<BridgeCall> decode_bridge_call(std::string_view json, std::string_view source,
                                             const std::string& window_label);

// The answer a decoded call gets without reaching the command surface, if
// any: its refusal; else, for a call that did not arrive whole, the access
// policy's refusal when it does not admit the caller, and why the call did
// not arrive when it does.
std::optional<std::string> early_answer(const BridgeCall& call, const AccessPolicy& policy);

// The answer to the call id of the document marked document (null: no mark).
std::string encode_bridge_answer(const Json& id, const Json& document, bool ok, const Json& value);

// The URL's origin as the URL parser serializes it ("scheme://host[:port]",
// or "null" for an opaque one); empty when url does not parse.
std::string origin_of(std::string_view url);

}  // namespace zorvan
