// Page calls: the bridge's page side in every document of every frame, the
// calls it posts and the answers that go back to the very document that
// made each call. A call is run from a closure of the loop's own, never
// inside the runtime's event: a command may open windows or wait for the
// user, which the runtime does not allow inside its handlers.
#include <WebView2.h>

#include <memory>
#include <utility>

#include "platform/win32/bridge/bridge_message.h"
#include "platform/win32/com_callback.h"
#include "platform/win32/core/text.h"
#include "platform/win32/windows/webview_windows.h"
#include "platform/win32/windows/window_record.h"

namespace zorvan {

using win32::Callback;
using win32::ComPtr;
using win32::to_utf8;
using win32::to_wide;

namespace {

// The page side of the command bridge, put into every document of every
// frame before its own scripts run. A call posts {id, doc, command,
// args|bytes} to the host; the host answers that frame's document with
// {id, doc, ok, value}. The runtime's channel (window.chrome.webview) is
// taken here and removed from the page, so that no page script can post a
// message of the bridge (claiming another origin, say) or read an answer;
// what the document is (opaque or not) is read before any page script runs.
constexpr wchar_t BRIDGE_SCRIPT[] =
    LR"JS((() => {
  const chrome = window.chrome;
  const webview = chrome && chrome.webview;
  if (!webview || window.zorvan) return;
  const post = webview.postMessage.bind(webview);
  const listen = webview.addEventListener.bind(webview);
  try { delete chrome.webview; } catch (e) {}
  if (chrome.webview) {
    try { Object.defineProperty(chrome, 'webview', { value: undefined, configurable: false }); } catch (e) {}
  }
  // An opaque origin is said so; the host then treats the caller as "null".
  const opaque = self.origin === 'null';
  // This document's mark: answers meant for another document are not taken.
  const doc = Array.from(crypto.getRandomValues(new Uint32Array(4)), (n) => n.toString(16).padStart(8, '0')).join('');
  const pending = new Map();
  let next = 0;
  // A reference kept after the document went away calls nothing.
  let live = true;
  window.addEventListener('pagehide', () => { live = false; });
  window.addEventListener('pageshow', () => { live = true; });
  listen('message', (event) => {
    const m = event.data;
    if (!m || m.zorvanReply !== true || m.doc !== doc || !pending.has(m.id)) return;
    const { resolve, reject } = pending.get(m.id);
    pending.delete(m.id);
    (m.ok ? resolve : reject)(m.value);
  });
  const invoke = (command, args) => new Promise((resolve, reject) => {
    if (!live) return reject('the calling document is gone');
    if (typeof command !== 'string') return reject('the command name must be a string');
    const id = ++next;
    // The name goes as JSON text, so the host reads it byte for byte.
    const message = { zorvan: true, id, doc, command: JSON.stringify(command), opaque };
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      const view = args instanceof ArrayBuffer ? new Uint8Array(args)
                                               : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
      message.bytes = Array.from(view);
    } else {
      // Arguments with no JSON form (a cycle, a BigInt, a function) are said
      // so; the host tells an admitted caller why, anyone else only no.
      try {
        message.args = args === undefined ? '{}' : JSON.stringify(args);
      } catch (e) {
        message.args = undefined;
      }
      if (message.args === undefined) {
        delete message.args;
        message.unsendable = true;
      }
    }
    pending.set(id, { resolve, reject });
    try { post(message); } catch (e) { pending.delete(id); reject('the calling document is gone'); }
  });
  Object.defineProperty(window, 'zorvan', { value: Object.freeze({ invoke }), enumerable: false });
})();)JS";

// Answers one call: the answer travels to the loop thread, which posts it to
// the document that made the call if that document is still there.
class FrameReply final : public Reply {
 public:
  FrameReply(Win32EventLoop& loop, WebViewWindows& windows, WebViewWindows::Caller caller, Json id, Json document)
      : loop_(loop),
        windows_(windows),
        alive_(windows.alive()),
        caller_(caller),
        id_(std::move(id)),
        document_(std::move(document)) {}
  void resolve(const Json& value) override { send(true, value); }
  void reject(const Json& error) override { send(false, error); }

 private:
  void send(bool ok, const Json& value) {
    std::wstring text = to_wide(encode_bridge_answer(id_, document_, ok, value));
    loop_.post([alive = alive_, windows = &windows_, caller = caller_, text = std::move(text)] {
      if (alive.lock()) windows->post_json(caller, text);
    });
  }

  Win32EventLoop& loop_;
  WebViewWindows& windows_;
  std::weak_ptr<void> alive_;  // taken on the loop thread, where the service lives
  WebViewWindows::Caller caller_;
  Json id_;
  Json document_;
};

}  // namespace

const wchar_t* bridge_script() { return BRIDGE_SCRIPT; }

void WebViewWindows::attach_bridge(Window& window) {
  const std::uint64_t serial = window.serial;
  EventRegistrationToken token{};
  window.view->add_WebMessageReceived(
      Callback<ICoreWebView2WebMessageReceivedEventHandler, IID_ICoreWebView2WebMessageReceivedEventHandler,
               ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*>::
          make([this, serial](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            deliver_call(serial, args, 0);
            return S_OK;
          }).get(),
      &token);
  // A new top document: answers to the one before go nowhere.
  window.view->add_ContentLoading(
      Callback<ICoreWebView2ContentLoadingEventHandler, IID_ICoreWebView2ContentLoadingEventHandler, ICoreWebView2*,
               ICoreWebView2ContentLoadingEventArgs*>::make([this, serial](ICoreWebView2*,
                                                                           ICoreWebView2ContentLoadingEventArgs*) {
        if (Window* target = find(serial)) ++target->top_document;
        return S_OK;
      }).get(),
      &token);

  // Child frames get the bridge too; each answers through its own frame.
  ComPtr<ICoreWebView2_4> view4;
  if (SUCCEEDED(window.view->QueryInterface(IID_ICoreWebView2_4, reinterpret_cast<void**>(view4.put())))) {
    view4->add_FrameCreated(
        Callback<ICoreWebView2FrameCreatedEventHandler, IID_ICoreWebView2FrameCreatedEventHandler, ICoreWebView2*,
                 ICoreWebView2FrameCreatedEventArgs*>::make([this, serial](ICoreWebView2*,
                                                                           ICoreWebView2FrameCreatedEventArgs* args) {
          ComPtr<ICoreWebView2Frame> frame;
          Window* target = find(serial);
          if (target != nullptr && SUCCEEDED(args->get_Frame(frame.put())) && frame) watch_frame(*target, frame.get());
          return S_OK;
        }).get(),
        &token);
  }
}

void WebViewWindows::watch_frame(Window& window, ICoreWebView2Frame* frame) {
  ComPtr<ICoreWebView2Frame2> frame2;
  if (FAILED(frame->QueryInterface(IID_ICoreWebView2Frame2, reinterpret_cast<void**>(frame2.put())))) return;
  const std::uint64_t serial = window.serial;
  const std::uint64_t id = window.next_frame++;
  EventRegistrationToken token{};
  frame2->add_WebMessageReceived(
      Callback<ICoreWebView2FrameWebMessageReceivedEventHandler, IID_ICoreWebView2FrameWebMessageReceivedEventHandler,
               ICoreWebView2Frame*,
               ICoreWebView2WebMessageReceivedEventArgs*>::make([this, serial,
                                                                 id](ICoreWebView2Frame*,
                                                                     ICoreWebView2WebMessageReceivedEventArgs* args) {
        deliver_call(serial, args, id);
        return S_OK;
      }).get(),
      &token);
  // A new document in the frame: answers to the one before go nowhere.
  frame2->add_ContentLoading(
      Callback<ICoreWebView2FrameContentLoadingEventHandler, IID_ICoreWebView2FrameContentLoadingEventHandler,
               ICoreWebView2Frame*,
               ICoreWebView2ContentLoadingEventArgs*>::make([this, serial, id](ICoreWebView2Frame*,
                                                                               ICoreWebView2ContentLoadingEventArgs*) {
        if (Window* w = find(serial)) {
          if (auto it = w->frames.find(id); it != w->frames.end()) ++it->second.document;
        }
        return S_OK;
      }).get(),
      &token);
  frame->add_Destroyed(
      Callback<ICoreWebView2FrameDestroyedEventHandler, IID_ICoreWebView2FrameDestroyedEventHandler,
               ICoreWebView2Frame*, IUnknown*>::make([this, serial, id](ICoreWebView2Frame*, IUnknown*) {
        if (Window* w = find(serial)) w->frames.erase(id);
        return S_OK;
      }).get(),
      &token);
  // Frames inside this one, however deep, get the bridge the same way.
  ComPtr<ICoreWebView2Frame7> frame7;
  if (SUCCEEDED(frame->QueryInterface(IID_ICoreWebView2Frame7, reinterpret_cast<void**>(frame7.put())))) {
    frame7->add_FrameCreated(
        Callback<ICoreWebView2FrameChildFrameCreatedEventHandler, IID_ICoreWebView2FrameChildFrameCreatedEventHandler,
                 ICoreWebView2Frame*,
                 ICoreWebView2FrameCreatedEventArgs*>::make([this, serial](ICoreWebView2Frame*,
                                                                           ICoreWebView2FrameCreatedEventArgs* args) {
          ComPtr<ICoreWebView2Frame> child;
          Window* target = find(serial);
          if (target != nullptr && SUCCEEDED(args->get_Frame(child.put())) && child) {
            watch_frame(*target, child.get());
          }
          return S_OK;
        }).get(),
        &token);
  }
  window.frames.emplace(id, Window::Frame{std::move(frame2), 0});
}

void WebViewWindows::deliver_call(std::uint64_t serial, ICoreWebView2WebMessageReceivedEventArgs* args,
                                  std::uint64_t frame) {
  Window* found = find(serial);
  if (sink_ == nullptr || found == nullptr) return;
  Window& window = *found;
  LPWSTR json_text = nullptr, source_text = nullptr;
  if (FAILED(args->get_WebMessageAsJson(&json_text)) || FAILED(args->get_Source(&source_text))) {
    CoTaskMemFree(json_text);
    CoTaskMemFree(source_text);
    return;
  }
  std::wstring json = win32::take_co_string(json_text), source = win32::take_co_string(source_text);
  Caller caller{window.serial, frame, window.top_document};
  if (frame != 0) {
    auto it = window.frames.find(frame);
    if (it == window.frames.end()) return;
    caller.document = it->second.document;
  }
  // Run once the runtime's event is over, still bound to the document that
  // made the call; while a modal loop runs (a dialog), after it.
  later([this, caller, label = window.label, json, source] {
    if (find(caller.window) != nullptr) run_call(caller, label, json, source);
  });
}

void WebViewWindows::run_call(const Caller& caller, const std::string& label, const std::wstring& json,
                              const std::wstring& source) {
  if (sink_ == nullptr) return;
  auto decoded = decode_bridge_call(to_utf8(json), to_utf8(source), label);
  if (!decoded) return;
  auto reply = std::make_shared<FrameReply>(loop_, *this, caller, std::move(decoded->id), std::move(decoded->document));
  if (auto answer = early_answer(*decoded, config_.access)) return reply->reject(*answer);
  sink_->command(std::move(decoded->call), std::move(reply));
}

void WebViewWindows::post_json(const Caller& caller, const std::wstring& json) {
  Window* window = find(caller.window);
  if (window == nullptr || !window->view) return;
  if (caller.frame == 0) {
    if (window->top_document == caller.document) window->view->PostWebMessageAsJson(json.c_str());
  } else if (auto it = window->frames.find(caller.frame);
             it != window->frames.end() && it->second.document == caller.document) {
    it->second.frame->PostWebMessageAsJson(json.c_str());
  }
}

}  // namespace zorvan
