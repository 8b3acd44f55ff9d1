// The web-process half of window.close(). The engine lets a script close
// only a window whose history holds one entry, so a page that used
// history.pushState could never close its pop-out. In the top frame's own
// document, window.close is replaced by a function that tells the window,
// which then decides. Frames of other origins reach only the engine's own
// close of the top window, never this function.
#include <webkit2/webkit-web-extension.h>

#include "platform/gtk/browser/page_close_protocol.h"

namespace {

WebKitWebExtension* extension = nullptr;

void page_close(gpointer data) {
  auto id = static_cast<guint64>(GPOINTER_TO_SIZE(data));
  WebKitWebPage* page = extension ? webkit_web_extension_get_page(extension, id) : nullptr;
  if (page == nullptr) return;
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new(zorvan::page_close_protocol::CLOSE_MESSAGE, nullptr), nullptr, nullptr, nullptr);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* global = jsc_context_get_global_object(context);
  JSCValue* close = jsc_value_new_function(context, "close", G_CALLBACK(page_close),
                                           GSIZE_TO_POINTER(static_cast<gsize>(webkit_web_page_get_id(page))), nullptr,
                                           G_TYPE_NONE, 0);
  jsc_value_object_set_property(global, "close", close);
  g_object_unref(close);
  g_object_unref(global);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* ext) {
  extension = ext;
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
