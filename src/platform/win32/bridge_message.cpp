/*
 * Turns JSON text posted by a page into a BridgeCall, and a result back into JSON text. Decoding
 * first settles whether the message is a call at all, then records the caller, then reads raw
 * bytes or JSON arguments. Unreadable arguments set refusal after the id is stored.
 */
#include "platform/win32/bridge_message.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace zorvan {

std::string origin_of(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  const auto host_end = url.find_first_of("/?#", scheme_end + 3);
  return std::string(url.substr(0, host_end));
}

std::optional<BridgeCall> decode_bridge_call(std::string_view json, std::string_view source,
                                             const std::string& window_label) {
  Json message = Json::parse(json, nullptr, false);
  // Members are compared, never converted: a page's message of any shape
  // must not throw here.
  const auto is_true = [&](const char* key) { return message.contains(key) && message[key] == Json(true); };
  if (!message.is_object() || !is_true("zorvan") || !message.contains("id") || !message.contains("command") ||
      !message["command"].is_string()) {
    return std::nullopt;
  }
  BridgeCall out;
  out.id = message["id"];
  CommandCall& call = out.call;
  call.command = message["command"].get<std::string>();
  call.window_label = window_label;
  call.page_url = is_true("opaque") ? "null" : std::string(source);
  // An opaque caller's "null" has no "://", so its origin is empty and never local.
  call.local_page = origin_of(call.page_url) == LOCAL_ORIGIN;
  if (message.contains("bytes")) {
    const Json& bytes = message["bytes"];
    std::vector<std::uint8_t> data;
    bool valid = bytes.is_array();
    for (const auto& b : valid ? bytes : Json::array()) {
      // Checked before narrowing, where 256 would become 0; -1 and 1.0 fail as not unsigned.
      if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) {
        valid = false;
        break;
      }
      data.push_back(b.get<std::uint8_t>());
    }
    if (!valid) {
      out.refusal = "the arguments are not bytes";
      return out;
    }
    call.bytes = std::move(data);
    return out;
  }
  // The default is a JSON string, not an object, so it passes is_string and parses to empty
  // arguments.
  const Json text = message.contains("args") ? message["args"] : Json("{}");
  Json args = text.is_string() ? Json::parse(text.get<std::string>(), nullptr, false) : Json(Json::value_t::discarded);
  if (args.is_discarded()) {
    out.refusal = "the arguments cannot be sent as JSON";
    return out;
  }
  call.args = std::move(args);
  return out;
}

std::string encode_bridge_answer(const Json& id, bool ok, const Json& value) {
  Json message = {{"zorvanReply", true}, {"id", id}, {"ok", ok}, {"value", value}};
  // Invalid UTF-8 becomes U+FFFD here instead of making dump throw.
  return message.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace zorvan
