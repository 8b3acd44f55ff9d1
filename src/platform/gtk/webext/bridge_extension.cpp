// The web-process half of the command bridge. In every frame's page script
// context it defines window.zorvan.invoke(command, args), which returns a
// promise; each call goes to the window's side as one message carrying the
// calling document's origin and URL as the engine knows them, and the reply
// settles the promise.
#include <webkit2/webkit-web-extension.h>

#include "platform/gtk/bridge_protocol.h"
#include "platform/gtk/webext/end_with_parent.h"

namespace {

namespace protocol = zorvan::bridge_protocol;

// A script world of the shell's own. The page cannot touch its objects, so
// the origin and URL read there are the engine's, whatever the page did to
// its own globals.
WebKitScriptWorld* probe_world = nullptr;

// Each document gets a number, kept on its global object in the shell's own
// world where the page cannot change it.
constexpr char DOCUMENT_MARK[] = "zorvanDocument";
double last_document = 0;

// What one document's invoke function was made for.
struct Binding {
  GWeakRef page;
  GWeakRef frame;
  double document = 0;
};

void free_binding(gpointer data) {
  auto* binding = static_cast<Binding*>(data);
  g_weak_ref_clear(&binding->page);
  g_weak_ref_clear(&binding->frame);
  delete binding;
}

// True when the frame still shows the document with that number.
bool shows_document(JSCContext* probe_context, double document) {
  JSCValue* mark = jsc_context_get_value(probe_context, DOCUMENT_MARK);
  bool same = mark != nullptr && jsc_value_is_number(mark) && jsc_value_to_double(mark) == document;
  if (mark != nullptr) g_object_unref(mark);
  return same;
}

// The settle functions of one call's promise.
struct Pending {
  JSCValue* resolve = nullptr;
  JSCValue* reject = nullptr;
};

void capture(JSCValue* resolve, JSCValue* reject, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  pending->resolve = JSC_VALUE(g_object_ref(resolve));
  pending->reject = JSC_VALUE(g_object_ref(reject));
}

void settle(Pending* pending, bool resolved, JSCValue* value) {
  JSCValue* result =
      jsc_value_function_call(resolved ? pending->resolve : pending->reject, JSC_TYPE_VALUE, value, G_TYPE_NONE);
  if (result != nullptr) g_object_unref(result);
  g_object_unref(pending->resolve);
  g_object_unref(pending->reject);
  delete pending;
}

void reject_with(Pending* pending, const char* text) {
  JSCValue* value = jsc_value_new_string(jsc_value_get_context(pending->reject), text);
  settle(pending, false, value);
  g_object_unref(value);
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  GError* error = nullptr;
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  if (reply == nullptr) {
    reject_with(pending, error != nullptr ? error->message : "the call was not answered");
    g_clear_error(&error);
    return;
  }
  GVariant* params = webkit_user_message_get_parameters(reply);
  if (params == nullptr || !g_variant_is_of_type(params, G_VARIANT_TYPE(protocol::REPLY_FORMAT))) {
    reject_with(pending, "malformed answer");
  } else {
    gboolean resolved = FALSE;
    const char* json = nullptr;
    g_variant_get(params, "(b&s)", &resolved, &json);
    JSCValue* value = jsc_value_new_from_json(jsc_value_get_context(pending->resolve), json);
    if (value == nullptr) {
      reject_with(pending, "malformed answer");
    } else {
      settle(pending, resolved != FALSE, value);
      g_object_unref(value);
    }
  }
  g_object_unref(reply);
}

// Text that is valid UTF-8 whatever the script gave (lone surrogates).
char* valid_text(char* text) {
  if (text == nullptr) return g_strdup("");
  if (g_utf8_validate(text, -1, nullptr)) return text;
  char* valid = g_utf8_make_valid(text, -1);
  g_free(text);
  return valid;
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

// Sends one call; settles pending itself when the call cannot be sent.
void send_call(Binding* binding, GPtrArray* args, JSCContext* context, Pending* pending) {
  auto* command_value = args->len >= 1 ? static_cast<JSCValue*>(g_ptr_array_index(args, 0)) : nullptr;
  auto* args_value = args->len >= 2 ? static_cast<JSCValue*>(g_ptr_array_index(args, 1)) : nullptr;
  const char* problem = nullptr;
  if (command_value == nullptr || !jsc_value_is_string(command_value)) {
    problem = "the command name must be a string";
  }

  // Turning the arguments into JSON may run the page's own code (toJSON,
  // getters); the caller's document and identity are read after it.
  char* json = nullptr;
  const guint8* data = nullptr;
  gsize size = 0;
  bool is_bytes = false;
  if (problem == nullptr) {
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
        problem = "the arguments cannot be sent as JSON";
        jsc_context_clear_exception(context);
        g_free(json);
        json = nullptr;
      } else if (json == nullptr) {
        json = g_strdup("null");
      }
    }
  }

  auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(&binding->page));
  auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(&binding->frame));
  JSCContext* probe_context =
      frame != nullptr ? webkit_frame_get_js_context_for_script_world(frame, probe_world) : nullptr;
  // The function must belong to the document the frame shows now: one kept
  // from an earlier document must not speak for the next one.
  bool live = page != nullptr && probe_context != nullptr && shows_document(probe_context, binding->document);
  if (!live) problem = "the calling document is gone";

  if (problem != nullptr) {
    reject_with(pending, problem);
  } else {
    char* command = valid_text(jsc_value_to_string(command_value));
    char* origin = probe(probe_context, nullptr, "origin");
    char* url = probe(probe_context, "document", "URL");
    static const guint8 none = 0;
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, data != nullptr ? data : &none, size, 1);
    char* args_json = valid_text(json != nullptr ? json : g_strdup(""));
    json = nullptr;
    // The same layout as protocol::CALL_FORMAT, with the bytes made above.
    GVariant* params = g_variant_new("(sssbs@ay)", command, origin, url, is_bytes ? TRUE : FALSE, args_json, bytes);
    WebKitUserMessage* message = webkit_user_message_new(protocol::CALL_MESSAGE, params);
    webkit_web_page_send_message_to_view(page, message, nullptr, on_reply, pending);
    g_free(command);
    g_free(origin);
    g_free(url);
    g_free(args_json);
  }
  g_free(json);
  if (probe_context != nullptr) g_object_unref(probe_context);
  if (frame != nullptr) g_object_unref(frame);
  if (page != nullptr) g_object_unref(page);
}

JSCValue* invoke(GPtrArray* args, gpointer data) {
  JSCContext* context = jsc_context_get_current();
  auto* pending = new Pending;
  JSCValue* promise = jsc_value_new_promise(context, capture, pending);
  send_call(static_cast<Binding*>(data), args, context, pending);
  return promise;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  auto* binding = new Binding;
  g_weak_ref_init(&binding->page, page);
  g_weak_ref_init(&binding->frame, frame);
  binding->document = ++last_document;
  JSCContext* probe_context = webkit_frame_get_js_context_for_script_world(frame, probe_world);
  JSCValue* mark = jsc_value_new_number(probe_context, binding->document);
  jsc_context_set_value(probe_context, DOCUMENT_MARK, mark);
  g_object_unref(mark);
  g_object_unref(probe_context);
  JSCValue* function =
      jsc_value_new_function_variadic(context, "invoke", G_CALLBACK(invoke), binding, free_binding, JSC_TYPE_VALUE);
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

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  zorvan::end_with_parent();
  probe_world = webkit_script_world_new_with_name("zorvan-bridge");
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
