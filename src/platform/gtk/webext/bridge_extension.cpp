// The web-process half of the command bridge. In every frame's page script
// context it defines window.zorvan.invoke(command, args), which returns a
// promise; each call goes to the window's side as one message carrying the
// calling document's origin and URL as the engine knows them, and the reply
// settles the promise.
#include <webkit2/webkit-web-extension.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/bridge_text.h"
#include "platform/gtk/bridge/bridge_protocol.h"
#include "platform/gtk/bridge/call_frame.h"
#include "platform/gtk/webext/end_with_parent.h"
#include "platform/gtk/webext/valid_text.h"

namespace {

namespace protocol = zorvan::bridge_protocol;

// A script world of the shell's own. The page cannot touch its objects, so
// the origin and URL read there are the engine's, whatever the page did to
// its own globals.
WebKitScriptWorld* probe_world = nullptr;

// Each document gets a number; the number of the document each frame shows
// now is kept here, by frame id, so that a call can tell at once whether its
// function still belongs to the frame's current document.
double last_document = 0;
std::unordered_map<guint64, double> frame_documents;

// What one document's invoke function was made for.
struct Binding {
  GWeakRef page;
  GWeakRef frame;
  guint64 frame_id = 0;
  double document = 0;
  std::string origin;  // read at the document's first call
  std::string url;
};

void free_binding(gpointer data) {
  auto* binding = static_cast<Binding*>(data);
  // The frame's entry goes with the last function of the document it shows
  // (a frame that has moved on to another document keeps its newer entry).
  auto shown = frame_documents.find(binding->frame_id);
  if (shown != frame_documents.end() && shown->second == binding->document) frame_documents.erase(shown);
  g_weak_ref_clear(&binding->page);
  g_weak_ref_clear(&binding->frame);
  delete binding;
}

// How a call's promise is settled by the document's settle function; the
// script compares these numbers.
enum class Outcome { resolve_json = 0, reject_json = 1, reject_text = 2 };

// One call in flight: its number in its document and that document's settle
// function, held until the answer.
struct Pending {
  JSCValue* settle = nullptr;
  double id = 0;
};

// The settle function answers with itself: the engine then hands back the
// wrapper this call already holds instead of making (and later releasing
// into the engine) a new one for every answer.
void settle(Pending* pending, Outcome outcome, const char* text) {
  JSCValue* result = jsc_value_function_call(pending->settle, G_TYPE_DOUBLE, pending->id, G_TYPE_UINT,
                                             static_cast<guint>(outcome), G_TYPE_STRING, text, G_TYPE_NONE);
  if (result != nullptr) g_object_unref(result);
  g_object_unref(pending->settle);
  delete pending;
}

void reject_with(Pending* pending, const char* text) { settle(pending, Outcome::reject_text, text); }

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  GError* error = nullptr;
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  if (reply == nullptr) {
    reject_with(pending, error != nullptr ? error->message : "the call was not answered");
    g_clear_error(&error);
    return;
  }
  auto frame = protocol::read_reply_frame(webkit_user_message_get_parameters(reply));
  if (!frame) {
    reject_with(pending, "malformed answer");
  } else {
    // The settle function reads the JSON text itself.
    settle(pending, frame->resolved ? Outcome::resolve_json : Outcome::reject_json, frame->json);
  }
  g_object_unref(reply);
}

// A text property of the document's global object, read in the shell's own
// world; "window.origin" and "document.URL" there are the engine's own.
char* probe(JSCContext* context, const char* object, const char* property) {
  JSCValue* holder =
      object != nullptr ? jsc_context_get_value(context, object) : jsc_context_get_global_object(context);
  JSCValue* value =
      holder != nullptr && jsc_value_is_object(holder) ? jsc_value_object_get_property(holder, property) : nullptr;
  char* text = value != nullptr && jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  if (value != nullptr) g_object_unref(value);
  if (holder != nullptr) g_object_unref(holder);
  return valid_text(text);
}

// The origins whose documents may call, from the window side; none known
// means every call goes on to the window side, which decides.
std::optional<std::vector<std::string>> admitted_origins;

// Set on a page whose window the window side does not admit at all.
constexpr char REFUSED_PAGE[] = "zorvan-refused";

bool admits(WebKitWebPage* page, const std::string& origin) {
  if (g_object_get_data(G_OBJECT(page), REFUSED_PAGE) != nullptr) return false;
  if (!admitted_origins) return true;
  return std::find(admitted_origins->begin(), admitted_origins->end(), origin) != admitted_origins->end();
}

// The page one call goes through, taken once. The frame's document may
// change while the page's own code runs, so live() is asked again after that.
struct Caller {
  explicit Caller(Binding* of) : binding(of), page(static_cast<WebKitWebPage*>(g_weak_ref_get(&of->page))) {}
  ~Caller() {
    if (page != nullptr) g_object_unref(page);
  }
  Caller(const Caller&) = delete;
  Caller& operator=(const Caller&) = delete;

  // The function must belong to the document the frame shows now: one kept
  // from an earlier document must not speak for the next one.
  bool live() const {
    auto shown = frame_documents.find(binding->frame_id);
    return page != nullptr && shown != frame_documents.end() && shown->second == binding->document;
  }

  Binding* binding;
  WebKitWebPage* page;
};

// Sends one call; settles pending itself when the call cannot be sent.
// command is the name as a JSON string literal, every character as the page
// wrote it (a NUL or a lone surrogate escaped).
void send_call(Binding* binding, std::string_view command, JSCValue* args_value, JSCContext* context,
               Pending* pending) {
  Caller caller(binding);
  // Who the document is, read at its first call: its origin never changes,
  // and its URL can change only within that origin (history.pushState), which
  // no decision of the access policy depends on.
  if (binding->origin.empty()) {
    auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(&binding->frame));
    if (frame == nullptr || !caller.live()) {
      if (frame != nullptr) g_object_unref(frame);
      return reject_with(pending, "the calling document is gone");
    }
    JSCContext* probe_context = webkit_frame_get_js_context_for_script_world(frame, probe_world);
    char* origin = probe(probe_context, nullptr, "origin");
    char* url = probe(probe_context, "document", "URL");
    binding->origin = origin;
    binding->url = url;
    g_free(origin);
    g_free(url);
    g_object_unref(probe_context);
    g_object_unref(frame);
  }
  // A caller the window side would refuse is refused here, before its
  // arguments are even turned into JSON.
  if (!admits(caller.page, binding->origin)) {
    auto name = zorvan::decode_json_string(command);
    return reject_with(pending, zorvan::refused_text(name ? std::string_view(*name) : command).c_str());
  }

  // Turning the arguments into JSON may run the page's own code (toJSON,
  // getters); the caller's document and identity are checked after it.
  char* json = nullptr;
  const guint8* data = nullptr;
  gsize size = 0;
  bool is_bytes = false;
  if (args_value == nullptr || jsc_value_is_undefined(args_value)) {
    json = g_strdup("{}");
  } else if (jsc_value_is_array_buffer(args_value)) {
    data = static_cast<const guint8*>(jsc_value_array_buffer_get_data(args_value, &size));
    is_bytes = true;
  } else if (jsc_value_is_typed_array(args_value)) {
    data = static_cast<const guint8*>(jsc_value_typed_array_get_data(args_value, nullptr));
    size = jsc_value_typed_array_get_size(args_value);
    is_bytes = true;
  } else {
    jsc_context_clear_exception(context);
    json = jsc_value_to_json(args_value, 0);
    if (jsc_context_get_exception(context) != nullptr) {
      // Not representable as JSON (a cycle, a BigInt): the promise says why.
      jsc_context_clear_exception(context);
      g_free(json);
      return reject_with(pending, "the arguments cannot be sent as JSON");
    }
    if (json == nullptr) json = g_strdup("null");
  }
  json = valid_text(is_bytes ? g_strdup("") : json);
  std::size_t sent = command.size() + std::strlen(json) + size;
  const char* problem = nullptr;
  std::string refusal;
  if (sent > zorvan::MAX_CALL_BYTES) {
    refusal = zorvan::too_large_text();
    problem = refusal.c_str();
  } else if (!caller.live()) {
    problem = "the calling document is gone";
  }
  if (problem != nullptr) {
    g_free(json);
    return reject_with(pending, problem);
  }

  protocol::CallFrame frame{command, binding->origin, binding->url, is_bytes,
                            is_bytes ? std::string_view(reinterpret_cast<const char*>(data), size) : json};
  GVariant* params = protocol::make_call_frame(frame);
  WebKitUserMessage* message = webkit_user_message_new(protocol::CALL_MESSAGE, params);
  webkit_web_page_send_message_to_view(caller.page, message, nullptr, on_reply, pending);
  g_free(json);
}

// Called by the document's invoke function from its promise's executor, as
// send(settle, id, literal, args): the document's settle function, the call's
// number in its document, the command name as a JSON string literal (the
// script has checked that it is a string) and the page's args as invoke
// received them. The settle function is held only while the call is in
// flight: a hold for longer would keep the document alive with it.
void send(JSCValue* settle_function, double id, const char* literal, JSCValue* args, gpointer data) {
  auto* pending = new Pending{JSC_VALUE(g_object_ref(settle_function)), id};
  send_call(static_cast<Binding*>(data), literal != nullptr ? literal : "\"\"", args, jsc_context_get_current(),
            pending);
}

// Makes a document's invoke and settle functions around its send function.
// The promise is made in script, where the engine makes it without calling
// out for its executor, and it waits in a table of the script's own, by its
// number; an answer comes back as settle(id, outcome, text), whose text the
// script reads as JSON itself. Promise, JSON.parse and JSON.stringify are
// taken before any of the page's scripts has run, so the page cannot put its
// own in their place, and the table has no prototype the page could reach.
// invoke is a method, as a native function would be: no constructor, no
// parameters counted. Only the name is turned into JSON here: a string has
// no toJSON of its own for a page to supply.
// The page's reactions to an answer (its awaits and then-callbacks) are
// queued when settle resolves the promise. A call from this module into
// script is not one the engine ends with running them, so they would wait
// for the engine's next timer, and a page with several calls in flight would
// send its next ones in bursts, taking turns with the window instead of
// working beside it. settle therefore ends with an event on a target of its
// own, with a listener of its own: the engine runs what the answer queued
// once that listener returns. That costs each answer a little, and the
// page's next calls then go one by one; while many of its calls are still
// waiting (HURRY_BELOW or more) both sides have work queued anyway, so the
// reactions are left to the timer, which runs them together. The event
// functions, like the others, are taken before the page's scripts run;
// without them answers still settle, only later.
constexpr char INVOKE_MAKER[] =
    "(function (send) {\n"
    "  const HURRY_BELOW = 16;\n"
    "  const Made = Promise, parse = JSON.parse, stringify = JSON.stringify;\n"
    "  const waiting = Object.create(null);\n"
    "  let last = 0, count = 0;\n"
    "  let wake = null, woken = null, dispatch = null;\n"
    "  const apply = Reflect.apply;\n"
    "  try {\n"
    "    wake = new EventTarget();\n"
    "    woken = [new Event('settled')];\n"
    "    dispatch = EventTarget.prototype.dispatchEvent;\n"
    "    apply(EventTarget.prototype.addEventListener, wake, ['settled', () => {}]);\n"
    "  } catch (e) {\n"
    "    wake = null;\n"
    "  }\n"
    "  const settle = (id, outcome, text) => {\n"
    "    const entry = waiting[id];\n"
    "    if (entry === undefined) return settle;\n"
    "    delete waiting[id];\n"
    "    count--;\n"
    "    if (outcome === 2) {\n"
    "      entry[1](text);\n"
    "    } else {\n"
    "      let value, read = true;\n"
    "      try {\n"
    "        value = parse(text);\n"
    "      } catch (e) {\n"
    "        read = false;\n"
    "      }\n"
    "      if (read) entry[outcome === 0 ? 0 : 1](value);\n"
    "      else entry[1]('malformed answer');\n"
    "    }\n"
    "    if (wake !== null && count < HURRY_BELOW) {\n"
    "      try {\n"
    "        apply(dispatch, wake, woken);\n"
    "      } catch (e) {}\n"
    "    }\n"
    "    return settle;\n"
    "  };\n"
    "  const invoke = ({\n"
    "    invoke() {\n"
    "      const command = arguments[0], args = arguments[1];\n"
    "      return new Made((resolve, reject) => {\n"
    "        if (typeof command !== 'string') return reject('the command name must be a string');\n"
    "        const id = ++last;\n"
    "        waiting[id] = [resolve, reject];\n"
    "        count++;\n"
    "        send(settle, id, stringify(command), args);\n"
    "      });\n"
    "    },\n"
    "  }).invoke;\n"
    "  return invoke;\n"
    "})";

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  auto* binding = new Binding;
  g_weak_ref_init(&binding->page, page);
  g_weak_ref_init(&binding->frame, frame);
  binding->document = ++last_document;
  binding->frame_id = webkit_frame_get_id(frame);
  frame_documents[binding->frame_id] = binding->document;
  JSCValue* sender = jsc_value_new_function(context, nullptr, G_CALLBACK(send), binding, free_binding, G_TYPE_NONE, 4,
                                            JSC_TYPE_VALUE, G_TYPE_DOUBLE, G_TYPE_STRING, JSC_TYPE_VALUE);
  JSCValue* maker = jsc_context_evaluate_with_source_uri(context, INVOKE_MAKER, -1, "zorvan-bridge", 1);
  JSCValue* function = maker != nullptr ? jsc_value_function_call(maker, JSC_TYPE_VALUE, sender, G_TYPE_NONE) : nullptr;
  if (maker != nullptr) g_object_unref(maker);
  g_object_unref(sender);
  if (function == nullptr || !jsc_value_is_function(function)) {
    // Only when the document's context refuses to run any script at all.
    if (function != nullptr) g_object_unref(function);
    g_object_unref(context);
    return;
  }
  JSCValue* api = jsc_value_new_object(context, nullptr, nullptr);
  // Neither writable nor configurable: a page cannot swap the function out.
  jsc_value_object_define_property_data(api, "invoke", JSC_VALUE_PROPERTY_ENUMERABLE, function);
  JSCValue* global = jsc_context_get_global_object(context);
  jsc_value_object_define_property_data(global, "zorvan", JSC_VALUE_PROPERTY_ENUMERABLE, api);
  g_object_unref(global);
  g_object_unref(api);
  g_object_unref(function);
  g_object_unref(context);
}

gboolean on_page_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), protocol::WINDOW_MESSAGE) != 0) return FALSE;
  GVariant* params = webkit_user_message_get_parameters(message);
  if (params != nullptr && g_variant_is_of_type(params, G_VARIANT_TYPE(protocol::WINDOW_FORMAT))) {
    gboolean admitted = TRUE;
    g_variant_get(params, "(b)", &admitted);
    g_object_set_data(G_OBJECT(page), REFUSED_PAGE, admitted ? nullptr : GINT_TO_POINTER(1));
  }
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* user_data) {
  auto* data = const_cast<GVariant*>(user_data);
  if (data != nullptr && g_variant_is_of_type(data, G_VARIANT_TYPE(protocol::INIT_FORMAT))) {
    GVariantIter* origins = nullptr;
    g_variant_get(data, "(as)", &origins);
    admitted_origins.emplace();
    const char* origin = nullptr;
    while (g_variant_iter_next(origins, "&s", &origin)) admitted_origins->emplace_back(origin);
    g_variant_iter_free(origins);
  }
  zorvan::end_with_parent();
  probe_world = webkit_script_world_new_with_name("zorvan-bridge");
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
