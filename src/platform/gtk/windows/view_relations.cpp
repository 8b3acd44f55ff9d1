/*
 * Picks the first open view whose settings are the same object; equal values in another object
 * don't match.
 */
#include "platform/gtk/windows/view_relations.h"

#include <webkit2/webkit2.h>

namespace zorvan {

WebKitWebView* related_view_for(const std::vector<WebKitWebView*>& open_views, WebKitSettings* settings) {
  for (WebKitWebView* view : open_views) {
    if (webkit_web_view_get_settings(view) == settings) return view;
  }
  return nullptr;
}

}  // namespace zorvan
