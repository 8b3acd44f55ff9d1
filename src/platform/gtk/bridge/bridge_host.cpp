#include "platform/gtk/bridge/bridge_host.h"

#include <webkit2/webkit2.h>

#include <atomic>
#include <cstring>
#include <utility>

#include "json_file.h"
#include "platform/bridge_text.h"
#include "platform/call_arguments.h"
#include "platform/gtk/bridge/bridge_protocol.h"
#include "platform/gtk/bridge/call_frame.h"

namespace zorvan {

namespace {

WebKitUserMessage* reply_message(bool resolved, std::string_view json) {
  GVariant* frame = bridge_protocol::make_reply_frame(resolved, json);
  // The JSON writer writes UTF-8 only; should a text ever not be, the page
  // still gets an answer.
  if (frame == nullptr) frame = bridge_protocol::make_reply_frame(false, R"("malformed answer")");
  return webkit_user_message_new(bridge_protocol::REPLY_MESSAGE, frame);
}

// Holds the received message until the answer goes back. The answer may come
// from any thread; the reply itself is sent on the loop, and a message whose
// web view has gone meanwhile takes it harmlessly.
class MessageReply final : public Reply {
 public:
  // The extra reference lets the message outlive the signal handler that received it. The loop is
  // held by reference and must outlive this reply.
  MessageReply(WebKitUserMessage* message, EventLoop& loop)
      : message_(WEBKIT_USER_MESSAGE(g_object_ref(message))), loop_(loop) {}

  ~MessageReply() override {
    // Only reached unanswered when nothing ever answered; let the loop let go.
    if (WebKitUserMessage* message = message_.exchange(nullptr)) release_on_loop(message);
  }

  void resolve(const Json& value) override { send(true, value); }
  void reject(const Json& error) override { send(false, error); }

 private:
  void send(bool resolved, const Json& value) {
    WebKitUserMessage* message = message_.exchange(nullptr);
    if (message == nullptr) return;  // answered already
    std::string json = dump_compact(value);
    auto deliver = [message, resolved, json = std::move(json)] {
      webkit_user_message_send_reply(message, reply_message(resolved, json));
      g_object_unref(message);
    };
    if (loop_.on_loop_thread()) {
      deliver();
    } else if (!loop_.post(std::move(deliver))) {
      // The loop has ended: nobody is left to read the answer.
    }
  }

  void release_on_loop(WebKitUserMessage* message) {
    if (loop_.on_loop_thread()) {
      g_object_unref(message);
    } else {
      loop_.post([message] { g_object_unref(message); });
    }
  }

  std::atomic<WebKitUserMessage*> message_;
  EventLoop& loop_;
};

void reject_now(WebKitUserMessage* message, const std::string& text) {
  std::string json = dump_compact(Json(text));
  webkit_user_message_send_reply(message, reply_message(false, json));
}

}  // namespace

Result<CommandCall> make_command_call(std::string_view command_literal, std::string_view origin, std::string_view url,
                                      std::string window_label, bool is_bytes, std::string_view json,
                                      std::vector<std::uint8_t> bytes) {
  if (command_literal.size() + json.size() + bytes.size() > MAX_CALL_BYTES) return fail(too_large_text());
  auto command = decode_json_string(command_literal);
  if (!command) return fail("malformed command call");
  CommandCall call;
  call.command = std::move(*command);
  call.window_label = std::move(window_label);
  bool opaque = origin.empty() || origin == "null";
  call.page_url = opaque ? "null" : url;
  call.local_page = origin == bridge_protocol::LOCAL_ORIGIN;
  if (is_bytes) {
    call.bytes = std::move(bytes);
  } else if (json == "{}") {
    // What most calls send (and what a call without arguments sends): no
    // reading needed.
    call.args = Json::object();
  } else {
    read_call_arguments(call, json);
  }
  return call;
}

bool deliver_bridge_call(WebKitUserMessage* message, const std::string& window_label, PlatformSink& sink,
                         EventLoop& loop) {
  if (g_strcmp0(webkit_user_message_get_name(message), bridge_protocol::CALL_MESSAGE) != 0) return false;
  auto frame = bridge_protocol::read_call_frame(webkit_user_message_get_parameters(message));
  if (!frame) {
    reject_now(message, "malformed command call");
    return true;
  }
  std::size_t sent = frame->command_literal.size() + frame->payload.size();
  // Nothing is copied or read from a call over the limit.
  std::vector<std::uint8_t> bytes;
  if (frame->is_bytes && sent <= MAX_CALL_BYTES) bytes.assign(frame->payload.begin(), frame->payload.end());
  auto call = sent > MAX_CALL_BYTES
                  ? Result<CommandCall>(fail(too_large_text()))
                  : make_command_call(frame->command_literal, frame->origin, frame->url, window_label, frame->is_bytes,
                                      frame->is_bytes ? "" : frame->payload, std::move(bytes));
  if (!call) {
    reject_now(message, call.error());
    return true;
  }
  sink.command(std::move(*call), std::make_shared<MessageReply>(message, loop));
  return true;
}

namespace {

// Sent at commit, when the new document has replaced the old one, and repeated for each later
// document. No callback is given, so no reply is awaited.
void tell_admission(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  GVariant* params = g_variant_new(bridge_protocol::WINDOW_FORMAT, FALSE);
  webkit_web_view_send_message_to_page(view, webkit_user_message_new(bridge_protocol::WINDOW_MESSAGE, params), nullptr,
                                       nullptr, nullptr);
}

}  // namespace

void attach_bridge(WebKitWebView* view, bool admitted) {
  // Admitted is what every document assumes until told otherwise.
  if (!admitted) g_signal_connect(view, "load-changed", G_CALLBACK(tell_admission), nullptr);
}

}  // namespace zorvan
