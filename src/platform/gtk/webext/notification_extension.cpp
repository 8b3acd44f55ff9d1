// The web-process half of notification permissions. The exchange's pages
// hold the permission from the start, yet the engine still takes a page's
// Notification.requestPermission() to the window, which answers every
// question with no; and the engine answers the Permissions API's question
// about notifications by the top page's origin, so a frame of another origin
// inside an exchange page would hear "granted". So in every frame both
// Notification.requestPermission() and navigator.permissions.query() for
// notifications first ask the engine what the frame's own document holds,
// from a script world of this module that the page cannot reach.
//
// Each wrapper belongs to the document it was installed for. A frame keeps
// its identity across navigations, and a page may keep a wrapper of a
// document its frame has since left (a kept `child.Notification
// .requestPermission`): such a wrapper answers no, whatever the frame shows
// now.
#include <webkit2/webkit-web-extension.h>

namespace {

WebKitScriptWorld* own_world = nullptr;

// The frame and its document, known by the document's window in the page's
// world (the engine's global object for it).
struct FrameRef {
  GWeakRef frame;
  const void* window = nullptr;
};

// The frame's current window in the page's world, as the engine has it.
const void* current_window(WebKitFrame* frame) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  return webkit_frame_get_javascript_context_for_script_world(frame, webkit_script_world_get_default());
  G_GNUC_END_IGNORE_DEPRECATIONS
}

// The engine's own verdict for the document the wrapper was made for:
// GRANTED when it holds the permission; ASK when it is the frame's current
// document and does not; DENIED when the frame shows another document now
// (or is gone).
enum Verdict : int { DENIED = 0, ASK = 1, GRANTED = 2 };

int verdict(gpointer data) {
  auto* ref = static_cast<FrameRef*>(data);
  auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(&ref->frame));
  if (frame == nullptr) return DENIED;
  int answer = DENIED;
  if (current_window(frame) == ref->window) {
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, own_world);
    JSCValue* value = jsc_context_evaluate(
        context, "typeof Notification === 'function' && Notification.permission === 'granted'", -1);
    jsc_context_clear_exception(context);
    const bool granted = value != nullptr && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
    answer = granted ? GRANTED : ASK;
    if (value != nullptr) g_object_unref(value);
    g_object_unref(context);
  }
  g_object_unref(frame);
  return answer;
}

void free_ref(gpointer data) {
  auto* ref = static_cast<FrameRef*>(data);
  g_weak_ref_clear(&ref->frame);
  delete ref;
}

// In the page's world, before any page script: what it uses is taken now.
// A document that does not hold the permission hears "denied" from the
// Permissions API: its question is put to the engine as one about a
// permission the window denies to everyone, and the answer named as the one
// about notifications. The engine's query is made on this document's own
// navigator.permissions whatever `this` the caller gives.
constexpr char HOOK[] = R"JS((function (verdict) {
  'use strict';
  const apply = Reflect.apply;
  const toText = String;
  const defineProperty = Object.defineProperty;
  const resolved = Promise.resolve.bind(Promise);
  const then = Promise.prototype.then;
  const N = window.Notification;
  if (typeof N === 'function' && typeof N.requestPermission === 'function') {
    const original = N.requestPermission;
    const wrapper = {requestPermission(...args) {
      const answer = verdict();
      if (answer === 1) return apply(original, this, args);
      const text = answer === 2 ? 'granted' : 'denied';
      if (typeof args[0] === 'function') apply(args[0], undefined, [text]);
      return resolved(text);
    }}.requestPermission;
    defineProperty(N, 'requestPermission', {value: wrapper, writable: true, configurable: true});
  }
  const permissions = navigator.permissions;
  const P = window.Permissions;
  if (!permissions || typeof P !== 'function' || typeof P.prototype.query !== 'function') return;
  const query = P.prototype.query;
  const wrapper = {query(...args) {
    const descriptor = args[0];
    let name;
    try { name = descriptor !== null && typeof descriptor === 'object' ? toText(descriptor.name) : undefined; }
    catch (e) { return apply(query, permissions, args); }
    if (name !== 'notifications') return apply(query, permissions, args);
    if (verdict() === 2) return apply(query, permissions, [{name}]);
    return apply(then, apply(query, permissions, [{name: 'geolocation'}]), [(status) => {
      defineProperty(status, 'name', {value: name, enumerable: true, configurable: true});
      return status;
    }]);
  }}.query;
  defineProperty(P.prototype, 'query', {value: wrapper, writable: true, configurable: true, enumerable: true});
}))JS";

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame, gpointer) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  auto* ref = new FrameRef;
  g_weak_ref_init(&ref->frame, frame);
  ref->window = current_window(frame);
  JSCValue* asked = jsc_value_new_function(context, nullptr, G_CALLBACK(verdict), ref, free_ref, G_TYPE_INT, 0);
  JSCValue* installer = jsc_context_evaluate(context, HOOK, -1);
  if (installer != nullptr && jsc_value_is_function(installer)) {
    JSCValue* result = jsc_value_function_call(installer, JSC_TYPE_VALUE, asked, G_TYPE_NONE);
    if (result != nullptr) g_object_unref(result);
  }
  jsc_context_clear_exception(context);
  if (installer != nullptr) g_object_unref(installer);
  g_object_unref(asked);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  own_world = webkit_script_world_new_with_name("zorvan-notifications");
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
