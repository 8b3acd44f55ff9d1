// The web-process half of notification permissions. The exchange's pages
// hold the permission from the start, yet the engine still takes a page's
// Notification.requestPermission() to the window, which answers every
// question with no. So in every frame, requestPermission() first asks the
// engine what the frame already holds, from a script world of this module
// that the page cannot reach: a frame the engine says is granted hears
// "granted" without asking; every other frame asks as before (and is told no).
#include <webkit2/webkit-web-extension.h>

namespace {

WebKitScriptWorld* own_world = nullptr;

// The engine's own verdict for the frame's document.
gboolean frame_is_granted(gpointer data) {
  auto* ref = static_cast<GWeakRef*>(data);
  auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(ref));
  if (frame == nullptr) return FALSE;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, own_world);
  JSCValue* value =
      jsc_context_evaluate(context, "typeof Notification === 'function' && Notification.permission === 'granted'", -1);
  jsc_context_clear_exception(context);
  gboolean granted = value != nullptr && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
  if (value != nullptr) g_object_unref(value);
  g_object_unref(context);
  g_object_unref(frame);
  return granted;
}

void free_ref(gpointer data) {
  auto* ref = static_cast<GWeakRef*>(data);
  g_weak_ref_clear(ref);
  delete ref;
}

// In the page's world, before any page script: what it uses is taken now.
constexpr char HOOK[] = R"JS((function (granted) {
  'use strict';
  const N = window.Notification;
  if (typeof N !== 'function' || typeof N.requestPermission !== 'function') return;
  const original = N.requestPermission;
  const apply = Reflect.apply;
  const resolved = Promise.resolve.bind(Promise);
  const wrapper = {requestPermission(...args) {
    if (!granted()) return apply(original, this, args);
    if (typeof args[0] === 'function') apply(args[0], undefined, ['granted']);
    return resolved('granted');
  }}.requestPermission;
  Object.defineProperty(N, 'requestPermission', {value: wrapper, writable: true, configurable: true});
}))JS";

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame, gpointer) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  auto* ref = new GWeakRef;
  g_weak_ref_init(ref, frame);
  JSCValue* granted =
      jsc_value_new_function(context, nullptr, G_CALLBACK(frame_is_granted), ref, free_ref, G_TYPE_BOOLEAN, 0);
  JSCValue* installer = jsc_context_evaluate(context, HOOK, -1);
  if (installer != nullptr && jsc_value_is_function(installer)) {
    JSCValue* result = jsc_value_function_call(installer, JSC_TYPE_VALUE, granted, G_TYPE_NONE);
    if (result != nullptr) g_object_unref(result);
  }
  jsc_context_clear_exception(context);
  if (installer != nullptr) g_object_unref(installer);
  g_object_unref(granted);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  own_world = webkit_script_world_new_with_name("zorvan-notifications");
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
