#include "platform/win32/bridge/bridge_message.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/app.h"
#include "platform/bridge_text.h"
#include "platform/call_arguments.h"
#include "url/url.h"

namespace zorvan {

std::string origin_of(std::string_view url) {
  auto parsed = url::parse(url);
  return parsed ? parsed->origin() : std::string();
}

namespace {

Json parse_message(std::string_view json) {
  Json message = Json::parse(json, nullptr, false);
  if (!message.is_discarded()) return message;
  // A page posting a string cut inside a surrogate pair gets it read as the
  // replacement character rather than having the whole message dropped.
  if (auto repaired = replace_lone_surrogates(json)) return Json::parse(*repaired, nullptr, false);
  return message;
}

// The payload of a bytes call: numbers 0 to 255, nothing else.
std::optional<std::vector<std::uint8_t>> read_bytes(const Json& bytes) {
  if (!bytes.is_array()) return std::nullopt;
  std::vector<std::uint8_t> data;
  data.reserve(bytes.size());
  for (const auto& b : bytes) {
    if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) return std::nullopt;
    data.push_back(b.get<std::uint8_t>());
  }
  return data;
}

}  // namespace

std::optional<BridgeCall> decode_bridge_call(std::string_view json, std::string_view source,
                                             const std::string& window_label) {
  // No call within the limit takes more text than this (a byte of a bytes
  // call is at most "255,", one of JSON text at most a six-character
  // escape): a longer message is no call the shell reads, and is not parsed.
  if (json.size() > MAX_MESSAGE_BYTES) return std::nullopt;
  const Json message = parse_message(json);
  // Members are compared, never converted: a page's message of any shape
  // must not throw here.
  const auto is_true = [&](const char* key) { return message.contains(key) && message[key] == Json(true); };
  if (!message.is_object() || !is_true("zorvan") || !message.contains("id") || !message.contains("command") ||
      !message["command"].is_string()) {
    return std::nullopt;
  }
  BridgeCall out;
  out.id = message["id"];
  if (message.contains("doc")) out.document = message["doc"];
  const std::string& literal = message["command"].get_ref<const std::string&>();
  auto name = decode_json_string(literal);
  if (!name) {
    out.refusal = "malformed command call";
    return out;
  }
  CommandCall& call = out.call;
  call.command = std::move(*name);
  call.window_label = window_label;
  call.page_url = is_true("opaque") ? "null" : std::string(source);
  call.local_page = origin_of(call.page_url) == LOCAL_ORIGIN;

  const bool is_bytes = message.contains("bytes");
  const Json& payload = is_bytes ? message["bytes"] : (message.contains("args") ? message["args"] : Json("{}"));
  // What the page sent, measured as on every backend: the name's JSON text,
  // the arguments' JSON text or the number of raw bytes.
  std::size_t sent = literal.size();
  if (is_bytes) {
    sent += payload.is_array() ? payload.size() : 0;
  } else {
    sent += payload.is_string() ? payload.get_ref<const std::string&>().size() : 0;
  }
  if (sent > MAX_CALL_BYTES) {
    out.unsent = too_large_text();
    return out;
  }
  if (is_true("unsendable")) {
    out.unsent = "the arguments cannot be sent as JSON";
    return out;
  }
  if (is_bytes) {
    if (auto data = read_bytes(payload)) {
      call.bytes = std::move(*data);
    } else {
      call.args_error = "the arguments are not bytes";
    }
  } else if (payload.is_string()) {
    read_call_arguments(call, payload.get_ref<const std::string&>());
  } else {
    call.args_error = "the arguments are not valid JSON";
  }
  return out;
}

std::optional<std::string> early_answer(const BridgeCall& call, const AccessPolicy& policy) {
  if (call.refusal) return call.refusal;
  if (!call.unsent) return std::nullopt;
  return access_allows(policy, call.call) ? *call.unsent : refused_text(call.call.command);
}

std::string encode_bridge_answer(const Json& id, const Json& document, bool ok, const Json& value) {
  Json message = {{"zorvanReply", true}, {"id", id}, {"ok", ok}, {"value", value}};
  if (!document.is_null()) message["doc"] = document;
  return message.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace zorvan
