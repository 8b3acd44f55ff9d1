// The web-process half of the page guard. It tells the window, before the
// engine asks it to show anything, which frame a dialog, a print request or a
// click on a link of the shell's own scheme comes from, with that frame's
// origin as the engine knows it. The window shows nothing that was not
// announced, so whatever a page does to get past these hooks only ends in
// nothing being shown.
#include <webkit2/webkit-web-extension.h>

#include "config.h"
#include "platform/gtk/browser/page_guard_protocol.h"
#include "platform/gtk/webext/valid_text.h"

namespace {

namespace protocol = zorvan::page_guard_protocol;

// A script world of the guard's own: the page cannot reach its objects, so
// what is read there (the origin, the user's activation, a link's address)
// is the engine's, whatever the page did to its own globals.
WebKitScriptWorld* guard_world = nullptr;

struct FrameRef {
  GWeakRef page;
  GWeakRef frame;
};

FrameRef* new_frame_ref(WebKitWebPage* page, WebKitFrame* frame) {
  auto* ref = new FrameRef;
  g_weak_ref_init(&ref->page, page);
  g_weak_ref_init(&ref->frame, frame);
  return ref;
}

void free_frame_ref(gpointer data) {
  auto* ref = static_cast<FrameRef*>(data);
  g_weak_ref_clear(&ref->page);
  g_weak_ref_clear(&ref->frame);
  delete ref;
}

// Evaluates a script in the guard's world of the frame; the result or null.
JSCValue* evaluate(JSCContext* context, const char* code) {
  JSCValue* value = jsc_context_evaluate(context, code, -1);
  jsc_context_clear_exception(context);
  return value;
}

char* read_text(JSCContext* context, const char* code) {
  JSCValue* value = evaluate(context, code);
  char* text = value != nullptr && jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  if (value != nullptr) g_object_unref(value);
  return valid_text(text);
}

bool read_bool(JSCContext* context, const char* code) {
  JSCValue* value = evaluate(context, code);
  bool yes = value != nullptr && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
  if (value != nullptr) g_object_unref(value);
  return yes;
}

// announce(kind, detail): sends one note about the frame the function was
// made for. Called from the page's world (dialogs, print) and from the
// guard's world (links, leaving).
void announce(GPtrArray* args, gpointer data) {
  auto* ref = static_cast<FrameRef*>(data);
  if (args->len < 1) return;
  auto* kind_value = static_cast<JSCValue*>(g_ptr_array_index(args, 0));
  auto* detail_value = args->len >= 2 ? static_cast<JSCValue*>(g_ptr_array_index(args, 1)) : nullptr;
  if (!jsc_value_is_string(kind_value)) return;
  auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(&ref->page));
  auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(&ref->frame));
  if (page != nullptr && frame != nullptr) {
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, guard_world);
    char* origin = read_text(context, "window.origin");
    bool gesture = read_bool(context, "!!(navigator.userActivation && navigator.userActivation.isActive)");
    char* kind = valid_text(jsc_value_to_string(kind_value));
    char* detail = valid_text(
        detail_value != nullptr && jsc_value_is_string(detail_value) ? jsc_value_to_string(detail_value) : nullptr);
    GVariant* params = g_variant_new("(sssb)", kind, origin, detail, gesture ? TRUE : FALSE);
    webkit_web_page_send_message_to_view(page, webkit_user_message_new(protocol::NOTE_MESSAGE, params), nullptr,
                                         nullptr, nullptr);
    g_free(kind);
    g_free(detail);
    g_free(origin);
    g_object_unref(context);
  }
  if (frame != nullptr) g_object_unref(frame);
  if (page != nullptr) g_object_unref(page);
}

// Runs install(announce, ownScheme) in a world of the frame, before any page
// script; ownScheme is the shell's own scheme as a URL's protocol ("zorvan:").
void install(WebKitWebPage* page, WebKitFrame* frame, JSCContext* context, const char* code) {
  static const std::string own_scheme = std::string(zorvan::DEEP_LINK_SCHEME) + ":";
  JSCValue* function = jsc_value_new_function_variadic(context, nullptr, G_CALLBACK(announce),
                                                       new_frame_ref(page, frame), free_frame_ref, G_TYPE_NONE);
  JSCValue* installer = evaluate(context, code);
  if (installer != nullptr && jsc_value_is_function(installer)) {
    JSCValue* result =
        jsc_value_function_call(installer, JSC_TYPE_VALUE, function, G_TYPE_STRING, own_scheme.c_str(), G_TYPE_NONE);
    if (result != nullptr) g_object_unref(result);
    jsc_context_clear_exception(context);
  }
  if (installer != nullptr) g_object_unref(installer);
  g_object_unref(function);
}

// In the page's world: the dialog functions and print() announce themselves,
// then do what they always did. What they use is taken now, before the page
// runs, so a page that later replaces Reflect.apply or String does not see
// the engine's functions. Nothing here is reachable from the page except the
// wrappers themselves.
constexpr char PAGE_HOOKS[] = R"JS((function (announce) {
  'use strict';
  const apply = Reflect.apply;
  const toText = String;
  // A dialog's message is turned into text once, here, and that text is
  // what both the window and the engine get.
  const wrap = (name, hasMessage) => {
    const original = window[name];
    if (typeof original !== 'function') return;
    const wrapper = {[name](...args) {
      if (hasMessage && args.length > 0 && args[0] !== undefined) args[0] = toText(args[0]);
      apply(announce, undefined, [name, hasMessage && args.length > 0 && args[0] !== undefined ? args[0] : '']);
      return apply(original, this, args);
    }}[name];
    Object.defineProperty(window, name, {value: wrapper, writable: true, configurable: true, enumerable: true});
  };
  wrap('alert', true);
  wrap('confirm', true);
  wrap('prompt', true);
  wrap('print', false);
}))JS";

// In the guard's world: the user's clicks on links of the shell's own scheme,
// and the engine's question whether the frame may be left.
constexpr char GUARD_HOOKS[] = R"JS((function (announce, ownScheme) {
  'use strict';
  addEventListener('click', (event) => {
    if (!event.isTrusted) return;
    for (const node of event.composedPath()) {
      if (node instanceof HTMLAnchorElement || node instanceof HTMLAreaElement) {
        let scheme = '';
        try { scheme = new URL(node.href).protocol; } catch (e) {}
        if (scheme === ownScheme) announce('link', node.href);
        return;
      }
    }
  }, true);
  addEventListener('beforeunload', () => announce('beforeunload', ''), true);
}))JS";

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  JSCContext* page_context = webkit_frame_get_js_context_for_script_world(frame, world);
  install(page, frame, page_context, PAGE_HOOKS);
  g_object_unref(page_context);
  JSCContext* guard_context = webkit_frame_get_js_context_for_script_world(frame, guard_world);
  install(page, frame, guard_context, GUARD_HOOKS);
  g_object_unref(guard_context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  guard_world = webkit_script_world_new_with_name("zorvan-guard");
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
