// The web-process half of the page guard. It tells the window, before the
// engine asks it to show anything, which frame and document a dialog, a print
// request or a click on a link of the shell's own scheme comes from, with that
// document's origin as the engine knows it. The window shows nothing that was
// not announced, so whatever a page does to get past these hooks only ends in
// nothing being shown.
//
// Every hook belongs to the document it was installed for. A frame keeps its
// identity across navigations, and a page may keep a hook of a document its
// frame has since left (a kept `child.contentWindow.prompt`); such a hook
// speaks no more: it announces nothing, and the engine's function it calls
// is that of its own, now detached, window.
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

// Numbers the documents whose hooks were installed, in this web process.
guint64 last_document = 0;

// What a hook was made for: the page, the frame, and the document, known by
// its window in the page's world (the engine's global object for it, which
// stays alive as long as any hook made for it can run) and by a number.
struct FrameRef {
  GWeakRef page;
  GWeakRef frame;
  const void* window = nullptr;
  guint64 document = 0;
};

FrameRef* new_frame_ref(WebKitWebPage* page, WebKitFrame* frame, const void* window, guint64 document) {
  auto* ref = new FrameRef;
  g_weak_ref_init(&ref->page, page);
  g_weak_ref_init(&ref->frame, frame);
  ref->window = window;
  ref->document = document;
  return ref;
}

// The frame's current window in the page's world, as the engine has it.
const void* current_window(WebKitFrame* frame) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  return webkit_frame_get_javascript_context_for_script_world(frame, webkit_script_world_get_default());
  G_GNUC_END_IGNORE_DEPRECATIONS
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

// announce(kind, detail): sends one note about the frame and document the
// function was made for, while the frame still shows that document. Called
// from the page's world (dialogs, print) and from the guard's world (links,
// leaving).
void announce(GPtrArray* args, gpointer data) {
  auto* ref = static_cast<FrameRef*>(data);
  if (args->len < 1) return;
  auto* kind_value = static_cast<JSCValue*>(g_ptr_array_index(args, 0));
  auto* detail_value = args->len >= 2 ? static_cast<JSCValue*>(g_ptr_array_index(args, 1)) : nullptr;
  if (!jsc_value_is_string(kind_value)) return;
  auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(&ref->page));
  auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(&ref->frame));
  const bool current = page != nullptr && frame != nullptr && current_window(frame) == ref->window;
  JSCContext* context = current ? webkit_frame_get_js_context_for_script_world(frame, guard_world) : nullptr;
  if (context != nullptr) {
    char* origin = read_text(context, "window.origin");
    bool gesture = read_bool(context, "!!(navigator.userActivation && navigator.userActivation.isActive)");
    char* kind = valid_text(jsc_value_to_string(kind_value));
    char* detail = valid_text(
        detail_value != nullptr && jsc_value_is_string(detail_value) ? jsc_value_to_string(detail_value) : nullptr);
    if (g_strcmp0(kind, "input") == 0) {
      // Where the input went is the engine's to say, not the page's.
      g_free(detail);
      detail = g_strdup(webkit_frame_is_main_frame(frame) ? "top" : "frame");
    }
    GVariant* params = g_variant_new(protocol::NOTE_FORMAT, kind, origin, detail, gesture ? TRUE : FALSE,
                                     static_cast<guint64>(webkit_frame_get_id(frame)), ref->document);
    webkit_web_page_send_message_to_view(page, webkit_user_message_new(protocol::NOTE_MESSAGE, params), nullptr,
                                         nullptr, nullptr);
    g_free(kind);
    g_free(detail);
    g_free(origin);
  }
  if (context != nullptr) g_object_unref(context);
  if (frame != nullptr) g_object_unref(frame);
  if (page != nullptr) g_object_unref(page);
}

// Runs install(announce, ownScheme) in a world of the frame, before any page
// script; ownScheme is the shell's own scheme as a URL's protocol ("zorvan:").
void install(WebKitWebPage* page, WebKitFrame* frame, const void* window, guint64 document, JSCContext* context,
             const char* code) {
  static const std::string own_scheme = std::string(zorvan::DEEP_LINK_SCHEME) + ":";
  JSCValue* function =
      jsc_value_new_function_variadic(context, nullptr, G_CALLBACK(announce),
                                      new_frame_ref(page, frame, window, document), free_frame_ref, G_TYPE_NONE);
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
// then do what they always did; a dialog function says when it is done, so
// that a note whose dialog never came is not left for another (print() is
// not: the engine asks the window about printing after print() returned). What they use is taken
// now, before the page runs, so a page that later replaces Reflect.apply or
// String does not see the engine's functions. The engine's function is called
// on this document's own window whatever `this` the caller gives: a wrapper
// kept after its frame went elsewhere reaches only its detached window, and
// a wrapper called on another frame's window does not raise that frame's
// dialog. Nothing here is reachable from the page except the wrappers.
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
      if (!hasMessage) return apply(original, undefined, args);
      try {
        return apply(original, undefined, args);
      } finally {
        apply(announce, undefined, ['done', name]);
      }
    }}[name];
    Object.defineProperty(window, name, {value: wrapper, writable: true, configurable: true, enumerable: true});
  };
  // window.open: its address is resolved here, as the engine will, so that
  // the window can tell which request this note stands for.
  const open = window.open;
  const Address = URL;
  if (typeof open === 'function') {
    const wrapper = {open(...args) {
      if (args.length > 0 && args[0] !== undefined) args[0] = toText(args[0]);
      let address = '';
      try { address = new Address(args.length > 0 && args[0] !== undefined ? args[0] : '', document.baseURI).href; }
      catch (e) {}
      apply(announce, undefined, ['open', address]);
      return apply(open, undefined, args);
    }}.open;
    Object.defineProperty(window, 'open', {value: wrapper, writable: true, configurable: true, enumerable: true});
  }
  wrap('alert', true);
  wrap('confirm', true);
  wrap('prompt', true);
  wrap('print', false);
}))JS";

// In the guard's world: the user's clicks on links of the shell's own scheme,
// clicks (the user's or a script's) on links aimed at another window or
// marked for download, and the engine's question whether the frame may be
// left.
constexpr char GUARD_HOOKS[] = R"JS((function (announce, ownScheme) {
  'use strict';
  addEventListener('click', (event) => {
    for (const node of event.composedPath()) {
      if (node instanceof HTMLAnchorElement || node instanceof HTMLAreaElement) {
        let scheme = '';
        try { scheme = new URL(node.href).protocol; } catch (e) {}
        if (scheme === ownScheme) {
          if (event.isTrusted) announce('link', node.href);
        } else if (node.hasAttribute('download')) {
          announce('download', node.href);
        } else if (node.target !== '' && !['_self', '_parent', '_top'].includes(node.target.toLowerCase())) {
          announce('open', node.href);
        }
        return;
      }
    }
  }, true);
  // The user's own input in this document (a held key's repeats are not
  // new input): the window lets the top document of the exchange hand a
  // mail link to the desktop only right after it.
  const input = (event) => { if (event.isTrusted && !event.repeat) announce('input', ''); };
  for (const type of ['mousedown', 'keydown', 'touchstart']) addEventListener(type, input, true);
  addEventListener('beforeunload', () => announce('beforeunload', ''), true);
}))JS";

// A new window object for the frame's document in the page's world: its
// hooks are made for that window, under a number of their own.
void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  const guint64 document = ++last_document;
  const void* window = current_window(frame);
  JSCContext* page_context = webkit_frame_get_js_context_for_script_world(frame, world);
  install(page, frame, window, document, page_context, PAGE_HOOKS);
  g_object_unref(page_context);
  JSCContext* guard_context = webkit_frame_get_js_context_for_script_world(frame, guard_world);
  install(page, frame, window, document, guard_context, GUARD_HOOKS);
  g_object_unref(guard_context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  guard_world = webkit_script_world_new_with_name("zorvan-guard");
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
