#include "platform/gtk/bridge/call_frame.h"

#include <cstring>

#include "platform/gtk/bridge/bridge_protocol.h"

namespace zorvan::bridge_protocol {

namespace {

constexpr char JSON_KIND = 'j';
constexpr char BYTES_KIND = 'b';

// Whether bytes are text: UTF-8 with no NUL (GLib refuses a NUL within the
// length it is given).
bool is_text(std::string_view bytes) {
  return bytes.empty() || g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
}

// The field that starts at from and ends at the next NUL; none when no NUL
// follows or the field is not UTF-8. from moves past the NUL.
std::optional<std::string_view> field(const char* data, std::size_t size, std::size_t& from) {
  const void* end = std::memchr(data + from, '\0', size - from);
  if (end == nullptr) return std::nullopt;
  std::string_view text(data + from, static_cast<const char*>(end) - (data + from));
  if (!is_text(text)) return std::nullopt;
  from += text.size() + 1;
  return text;
}

}  // namespace

GVariant* make_call_frame(const CallFrame& call) {
  std::size_t size =
      1 + call.command_literal.size() + 1 + call.origin.size() + 1 + call.url.size() + 1 + call.payload.size();
  auto* data = static_cast<char*>(g_malloc(size));
  char* at = data;
  *at++ = call.is_bytes ? BYTES_KIND : JSON_KIND;
  for (std::string_view text : {call.command_literal, call.origin, call.url}) {
    if (!text.empty()) std::memcpy(at, text.data(), text.size());
    at += text.size();
    *at++ = '\0';
  }
  if (!call.payload.empty()) std::memcpy(at, call.payload.data(), call.payload.size());
  // The bytes are handed over, not copied again.
  return g_variant_new_from_data(G_VARIANT_TYPE(CALL_FORMAT), data, size, TRUE, g_free, data);
}

std::optional<CallFrame> read_call_frame(GVariant* value) {
  if (value == nullptr || !g_variant_is_of_type(value, G_VARIANT_TYPE(CALL_FORMAT))) return std::nullopt;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_variant_get_fixed_array(value, &size, 1));
  if (data == nullptr || size == 0 || (data[0] != JSON_KIND && data[0] != BYTES_KIND)) return std::nullopt;
  CallFrame call;
  call.is_bytes = data[0] == BYTES_KIND;
  std::size_t from = 1;
  auto literal = field(data, size, from);
  auto origin = literal ? field(data, size, from) : std::nullopt;
  auto url = origin ? field(data, size, from) : std::nullopt;
  if (!url) return std::nullopt;
  call.command_literal = *literal;
  call.origin = *origin;
  call.url = *url;
  call.payload = std::string_view(data + from, size - from);
  // JSON arguments are text.
  if (!call.is_bytes && !is_text(call.payload)) return std::nullopt;
  return call;
}

GVariant* make_reply_frame(bool resolved, std::string_view json) {
  if (!is_text(json)) return nullptr;
  auto* text = static_cast<char*>(g_malloc(json.size() + 2));
  text[0] = resolved ? '1' : '0';
  if (!json.empty()) std::memcpy(text + 1, json.data(), json.size());
  text[json.size() + 1] = '\0';
  // A string's serialised form is its bytes and a NUL; the text was checked
  // above, so it is not checked again.
  return g_variant_new_from_data(G_VARIANT_TYPE(REPLY_FORMAT), text, json.size() + 2, TRUE, g_free, text);
}

std::optional<ReplyFrame> read_reply_frame(GVariant* value) {
  if (value == nullptr || !g_variant_is_of_type(value, G_VARIANT_TYPE(REPLY_FORMAT))) return std::nullopt;
  const char* text = g_variant_get_string(value, nullptr);
  if (text[0] != '1' && text[0] != '0') return std::nullopt;
  return ReplyFrame{text[0] == '1', text + 1};
}

}  // namespace zorvan::bridge_protocol
