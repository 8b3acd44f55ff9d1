#include "platform/win32/windows/webview_windows.h"

#include <WebView2.h>
#include <shellapi.h>
#include <shlwapi.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <utility>

#include "browser/behaviour.h"
#include "platform/win32/bridge/bridge_message.h"
#include "platform/win32/browser/browser_events.h"
#include "platform/win32/browser/external_links.h"
#include "platform/win32/com_callback.h"
#include "platform/win32/core/com.h"
#include "platform/win32/core/text.h"
#include "platform/win32/desktop/known_folders.h"
#include "platform/win32/windows/icons.h"

namespace zorvan {

using win32::Callback;
using win32::ComPtr;
using win32::to_utf8;
using win32::to_wide;

namespace {

constexpr wchar_t CLASS_NAME[] = L"ZorvanWindow";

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

using CreateEnvironmentFn = decltype(&CreateCoreWebView2EnvironmentWithOptions);

// The timer that ends a window's frame of geometry changes.
constexpr UINT_PTR GEOMETRY_TIMER = 0x5a02;

double scale_of(HWND hwnd) {
  const UINT dpi = GetDpiForWindow(hwnd);
  return dpi == 0 ? 1.0 : dpi / 96.0;
}

std::string hresult_text(HRESULT hr) { return win32::error_text(static_cast<unsigned long>(hr)); }

}  // namespace

EnvironmentFactory loader_environment_factory() {
  return [](PCWSTR folder, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) -> HRESULT {
    static HMODULE loader = [] {
      auto exe = executable_path();
      if (!exe) return HMODULE{nullptr};
      const std::wstring path = (exe->parent_path() / L"WebView2Loader.dll").wstring();
      return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    }();
    if (loader == nullptr) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    auto create = reinterpret_cast<CreateEnvironmentFn>(
        reinterpret_cast<void*>(GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
    if (create == nullptr) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    // No options: the runtime installed on the system, with no arguments of ours.
    return create(nullptr, folder, nullptr, done);
  };
}

struct WebViewWindows::Window {
  WebViewWindows* owner = nullptr;
  std::uint64_t serial = 0;  // never reused, unlike labels
  std::string label;
  WindowOptions options;
  HWND hwnd = nullptr;
  HICON icon = nullptr;  // the icon set through set_icon, owned here
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> view;
  std::optional<std::string> pending_url;  // navigation asked before the web view was ready
  bool ready = false;                      // events are reported once creation is done
  struct Frame {
    ComPtr<ICoreWebView2Frame2> frame;
    std::uint64_t document = 0;  // counts the documents the frame has shown
  };
  std::uint64_t next_frame = 1;
  std::uint64_t top_document = 0;
  std::map<std::uint64_t, Frame> frames;  // child frames (nested ones too) by our own id
  CrashRecovery crash;
  bool geometry_due = false;                      // a change waits for the end of its frame
  std::optional<PhysicalPosition> last_position;  // where the last report (or creation) saw it
};

namespace {

// Answers one call: the answer travels to the loop thread, which posts it to
// the document that made the call if that document is still there.
class FrameReply final : public Reply {
 public:
  FrameReply(Win32EventLoop& loop, WebViewWindows& windows, WebViewWindows::Caller caller, Json id, Json document)
      : loop_(loop), windows_(windows), caller_(caller), id_(std::move(id)), document_(std::move(document)) {}
  void resolve(const Json& value) override { send(true, value); }
  void reject(const Json& error) override { send(false, error); }

 private:
  void send(bool ok, const Json& value) {
    std::wstring text = to_wide(encode_bridge_answer(id_, document_, ok, value));
    loop_.post([windows = &windows_, caller = caller_, text = std::move(text)] { windows->post_json(caller, text); });
  }

  Win32EventLoop& loop_;
  WebViewWindows& windows_;
  WebViewWindows::Caller caller_;
  Json id_;
  Json document_;
};

}  // namespace

WebViewWindows::WebViewWindows(Win32EventLoop& loop, const Config& config,
                               std::optional<std::filesystem::path> profile_dir, EnvironmentFactory environments,
                               std::function<std::vector<MonitorArea>()> monitors)
    : loop_(loop),
      config_(config),
      profile_dir_(std::move(profile_dir)),
      environments_(std::move(environments)),
      open_external_([](const std::wstring& uri) {
        ShellExecuteW(nullptr, L"open", uri.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
      }),
      monitors_(std::move(monitors)) {}

WebViewWindows::~WebViewWindows() {
  sink_ = nullptr;
  while (!windows_.empty()) {
    HWND hwnd = windows_.begin()->second->hwnd;
    if (hwnd == nullptr || !DestroyWindow(hwnd)) windows_.erase(windows_.begin());
  }
  if (environment_ != nullptr) environment_->Release();
}

bool WebViewWindows::is_default_icon(const RgbaImage& icon) const {
  const auto& fallback = config_.main_window.icon;
  return fallback && fallback->width == icon.width && fallback->height == icon.height && fallback->rgba == icon.rgba;
}

Result<ICoreWebView2Environment*> WebViewWindows::environment() {
  if (environment_ != nullptr) return environment_;
  struct Pending {
    bool done = false;
    HRESULT result = E_FAIL;
    ComPtr<ICoreWebView2Environment> made;
  };
  auto pending = std::make_shared<Pending>();
  auto handler = Callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                          IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                          ICoreWebView2Environment*>::make([pending](HRESULT hr, ICoreWebView2Environment* env) {
    pending->result = hr;
    if (SUCCEEDED(hr)) pending->made = ComPtr<ICoreWebView2Environment>::share(env);
    pending->done = true;
    return S_OK;
  });
  const std::wstring folder = profile_dir_ ? profile_dir_->wstring() : std::wstring();
  HRESULT hr = environments_(folder.empty() ? nullptr : folder.c_str(), handler.get());
  if (hr == HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)) {
    return fail("WebView2Loader.dll (beside the executable) could not be loaded: " + hresult_text(hr));
  }
  if (hr == HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND)) {
    return fail("WebView2Loader.dll has no CreateCoreWebView2EnvironmentWithOptions");
  }
  if (SUCCEEDED(hr) && !loop_.pump_until([&] { return pending->done; })) hr = E_ABORT;
  if (SUCCEEDED(hr)) hr = pending->result;
  if (FAILED(hr) || !pending->made) {
    if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) {
      return fail("the Microsoft Edge WebView2 runtime is not installed: " + hresult_text(hr));
    }
    return fail("the WebView2 environment could not be created: " + hresult_text(FAILED(hr) ? hr : E_POINTER));
  }
  environment_ = pending->made.get();
  environment_->AddRef();
  return environment_;
}

WebViewWindows::Window* WebViewWindows::find(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

WebViewWindows::Window* WebViewWindows::find(std::uint64_t serial) const {
  for (const auto& [label, window] : windows_) {
    if (window->serial == serial) return window.get();
  }
  return nullptr;
}

HWND WebViewWindows::handle_of(std::string_view label) const {
  Window* w = find(label);
  return w != nullptr ? w->hwnd : nullptr;
}

Status WebViewWindows::create(const WindowOptions& options) {
  if (find(options.label) != nullptr) return fail("a window with the label `" + options.label + "` already exists");
  auto env = environment();
  if (!env) return std::unexpected(env.error());

  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = CLASS_NAME;
    // The default window icon: the executable's icon group at the system's sizes.
    const SIZE standard = standard_icon_size();
    wc.hIcon = static_cast<HICON>(LoadImageW(wc.hInstance, MAKEINTRESOURCEW(DEFAULT_ICON_ID), IMAGE_ICON, standard.cx,
                                             standard.cy, LR_DEFAULTCOLOR));
    wc.hIconSm =
        static_cast<HICON>(LoadImageW(wc.hInstance, MAKEINTRESOURCEW(DEFAULT_ICON_ID), IMAGE_ICON,
                                      GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
    return RegisterClassExW(&wc) != 0;
  }();
  if (!registered) return fail("the window class could not be registered: " + win32::error_text(GetLastError()));

  auto window = std::make_unique<Window>();
  window->owner = this;
  window->serial = next_serial_++;
  window->label = options.label;
  window->options = options;
  window->pending_url = options.url;
  DWORD style = WS_OVERLAPPEDWINDOW;
  if (!options.resizable) style &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);
  const DWORD ex_style = options.always_on_top ? WS_EX_TOPMOST : 0;
  // Made where it belongs, at the scale of the monitor that holds it.
  const Placement place = place_window(options.position, options.size, monitors_(), [&](RECT content, UINT dpi) {
    AdjustWindowRectExForDpi(&content, style, FALSE, ex_style, dpi);
    return content;
  });
  const RECT& frame = place.frame;
  HWND hwnd = CreateWindowExW(ex_style, CLASS_NAME, to_wide(options.title).c_str(), style, frame.left, frame.top,
                              frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                              GetModuleHandleW(nullptr), window.get());
  if (hwnd == nullptr) return fail("the window could not be created: " + win32::error_text(GetLastError()));
  const std::uint64_t serial = window->serial;
  windows_.emplace(options.label, std::move(window));

  // The configured default icon stays the executable's own icon group at the
  // system's sizes (the window class's); any other icon is set on the window.
  if (options.icon && !is_default_icon(*options.icon)) (void)set_icon(options.label, *options.icon);
  ShowWindow(hwnd, SW_SHOW);
  SetForegroundWindow(hwnd);
  // Where the window was shown: the user may move it while its web view
  // comes up, which takes the runtime a while, and that move counts.
  RECT shown{};
  const bool shown_known = GetWindowRect(hwnd, &shown) != FALSE;

  Window* fresh = find(serial);
  if (fresh == nullptr) return fail("the window was closed before its web view was ready");
  if (auto made = make_web_view(*fresh); !made) {
    // A window whose web view never came is no window of the shell's: it
    // goes without a report, and the caller hears why.
    if (Window* still = find(serial)) DestroyWindow(still->hwnd);
    return made;
  }
  Window& w = *find(serial);
  RECT placed{};
  const bool placed_known = GetWindowRect(w.hwnd, &placed) != FALSE;
  if (shown_known) {
    w.last_position = PhysicalPosition{shown.left, shown.top};
  } else if (placed_known) {
    w.last_position = PhysicalPosition{placed.left, placed.top};
  }
  w.ready = true;
  // Moved or resized before it was ready: reported now, as any change is.
  if (shown_known && placed_known && !EqualRect(&shown, &placed)) note_geometry(w);
  return ok();
}

Status WebViewWindows::make_web_view(Window& window) {
  auto env = environment();
  if (!env) return std::unexpected(env.error());
  struct Pending {
    bool done = false;
    bool abandoned = false;  // nobody waits for it any more
    HRESULT result = E_FAIL;
    ComPtr<ICoreWebView2Controller> made;
  };
  auto pending = std::make_shared<Pending>();
  auto handler = Callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                          IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                          ICoreWebView2Controller*>::make([pending](HRESULT hr, ICoreWebView2Controller* controller) {
    pending->result = hr;
    if (SUCCEEDED(hr)) pending->made = ComPtr<ICoreWebView2Controller>::share(controller);
    pending->done = true;
    if (pending->abandoned && pending->made) {
      pending->made->Close();
      pending->made.reset();
    }
    return S_OK;
  });
  // The completion belongs to this window, whatever happens to its label
  // meanwhile; it is found again by its serial number.
  const std::uint64_t serial = window.serial;
  const HRESULT hr = (*env)->CreateCoreWebView2Controller(window.hwnd, handler.get());
  if (FAILED(hr)) return fail("the web view could not be created: " + hresult_text(hr));
  if (!loop_.pump_until([&] { return pending->done; })) {
    pending->abandoned = true;
    return fail("the shell ended before the web view was ready");
  }
  if (FAILED(pending->result) || !pending->made) {
    return fail("the web view could not be created: " +
                hresult_text(FAILED(pending->result) ? pending->result : E_POINTER));
  }
  Window* target = find(serial);
  if (target == nullptr) {
    pending->made->Close();
    return fail("the window was closed before its web view was ready");
  }
  target->controller = std::move(pending->made);
  if (FAILED(target->controller->get_CoreWebView2(target->view.put())) || !target->view) {
    return fail("the web view could not be created: the controller has no web view");
  }
  RECT client{};
  GetClientRect(target->hwnd, &client);
  target->controller->put_Bounds(client);
  return attach_web_view(*target);
}

Status WebViewWindows::attach_web_view(Window& window) {
  ComPtr<ICoreWebView2Settings> settings;
  if (FAILED(window.view->get_Settings(settings.put())) || !settings) {
    return fail("the web view's settings could not be read");
  }
  settings->put_IsScriptEnabled(TRUE);
  settings->put_IsWebMessageEnabled(TRUE);
  settings->put_IsZoomControlEnabled(FALSE);
  // The page's own dialogs are shown by the shell (attach_script_dialogs).
  settings->put_AreDefaultScriptDialogsEnabled(FALSE);
  ComPtr<ICoreWebView2Settings2> settings2;
  if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings2, reinterpret_cast<void**>(settings2.put())))) {
    // Replaces the runtime's user agent entirely; the exchange tells the
    // shell by it, so a view without it is no view of the shell's.
    const HRESULT hr = settings2->put_UserAgent(to_wide(window.options.user_agent).c_str());
    if (FAILED(hr)) return fail("the web view's user agent could not be set: " + hresult_text(hr));
  }

  // The runtime runs it in the top document and in every child frame's; the
  // window shows nothing before it is in place.
  struct Added {
    bool done = false;
    HRESULT result = E_FAIL;
  };
  auto added = std::make_shared<Added>();
  HRESULT hr = window.view->AddScriptToExecuteOnDocumentCreated(
      BRIDGE_SCRIPT, Callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                              IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT,
                              LPCWSTR>::make([added](HRESULT result, LPCWSTR) {
                       added->result = result;
                       added->done = true;
                       return S_OK;
                     }).get());
  const std::uint64_t serial = window.serial;
  if (SUCCEEDED(hr) && !loop_.pump_until([&] { return added->done; })) hr = E_ABORT;
  if (SUCCEEDED(hr)) hr = added->result;
  if (FAILED(hr)) return fail("the command bridge could not be put into the web view: " + hresult_text(hr));
  if (find(serial) == nullptr) return fail("the window was closed before its web view was ready");

  EventRegistrationToken token{};
  window.view->add_WebMessageReceived(
      Callback<ICoreWebView2WebMessageReceivedEventHandler, IID_ICoreWebView2WebMessageReceivedEventHandler,
               ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*>::
          make([this, serial](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            Window* target = find(serial);
            LPWSTR json = nullptr, source = nullptr;
            if (target == nullptr || FAILED(args->get_WebMessageAsJson(&json)) || FAILED(args->get_Source(&source))) {
              CoTaskMemFree(json);
              CoTaskMemFree(source);
              return S_OK;
            }
            deliver_call(*target, win32::take_co_string(json), win32::take_co_string(source), 0);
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

  // A zorvan: link the user follows in a page of ours goes to the system's
  // handler for the scheme (this shell, which takes it as a second launch);
  // any other goes nowhere. Other schemes keep the runtime's own handling.
  ComPtr<ICoreWebView2_18> view18;
  if (SUCCEEDED(window.view->QueryInterface(IID_ICoreWebView2_18, reinterpret_cast<void**>(view18.put())))) {
    view18->add_LaunchingExternalUriScheme(
        Callback<ICoreWebView2LaunchingExternalUriSchemeEventHandler,
                 IID_ICoreWebView2LaunchingExternalUriSchemeEventHandler, ICoreWebView2*,
                 ICoreWebView2LaunchingExternalUriSchemeEventArgs*>::
            make([this](ICoreWebView2*, ICoreWebView2LaunchingExternalUriSchemeEventArgs* args) {
              LPWSTR text = nullptr;
              BOOL user = FALSE;
              if (FAILED(args->get_Uri(&text))) return S_OK;
              const std::wstring uri = win32::take_co_string(text);
              if (FAILED(args->get_IsUserInitiated(&user))) user = FALSE;
              std::string initiator;
              if (SUCCEEDED(args->get_InitiatingOrigin(&text))) initiator = to_utf8(win32::take_co_string(text));
              const ExternalLink decision = decide_external_link(uri, user != FALSE, initiator, site_origin());
              if (decision == ExternalLink::runtime_default) return S_OK;
              args->put_Cancel(TRUE);
              if (decision == ExternalLink::open) open_external_(uri);
              return S_OK;
            }).get(),
        &token);
  }

  // Browser behaviour the runtime leaves to the application. Zoom keys stay
  // off (above) and failed loads keep the runtime's own error page.
  attach_new_window_routing(
      window.view.get(), loop_,
      [this](const std::string& url) { (void)create(page_window_options(next_page_window_label(), url)); },
      [this](const std::wstring& uri) { open_external_(uri); });
  attach_permissions(window.view.get());
  attach_page_close(window.view.get(), window.hwnd, window.label);
  attach_downloads(window.view.get(), window.hwnd, loop_, save_dialog_);
  attach_script_dialogs(window.view.get(), window.hwnd);
  attach_basic_authentication(window.view.get());
  attach_crash_recovery(window.view.get(), window.hwnd, window.crash, [this] {
    // Later, from the loop: every view hears it, inside the runtime's event.
    if (recovering_) return;
    recovering_ = true;
    loop_.post([this] { recover_browser(); });
  });
  if (window.label.starts_with("page-")) attach_page_title(window.view.get(), window.hwnd);

  // The built-in fallback page answers every path of the shell's own origin.
  const std::wstring filter = to_wide(std::string(LOCAL_ORIGIN) + "/*");
  hr = window.view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  if (FAILED(hr)) return fail("the shell's own pages could not be served: " + hresult_text(hr));
  window.view->add_WebResourceRequested(
      Callback<ICoreWebView2WebResourceRequestedEventHandler, IID_ICoreWebView2WebResourceRequestedEventHandler,
               ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*>::
          make([this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            ComPtr<ICoreWebView2WebResourceResponse> response;
            const std::string& page = config_.fallback_page;
            ComPtr<IStream> body = ComPtr<IStream>::adopt(
                SHCreateMemStream(reinterpret_cast<const BYTE*>(page.data()), static_cast<UINT>(page.size())));
            if (environment_ == nullptr || !body ||
                FAILED(environment_->CreateWebResourceResponse(
                    body.get(), 200, L"OK", L"Content-Type: text/html; charset=utf-8", response.put()))) {
              return S_OK;
            }
            args->put_Response(response.get());
            return S_OK;
          }).get(),
      &token);

  if (window.pending_url) {
    const std::string url = std::move(*window.pending_url);
    window.pending_url.reset();
    hr = window.view->Navigate(to_wide(url).c_str());
    if (FAILED(hr)) return fail("the web view could not open " + url + ": " + hresult_text(hr));
  }
  return ok();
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
        Window* w = find(serial);
        LPWSTR json = nullptr, source = nullptr;
        if (w == nullptr || FAILED(args->get_WebMessageAsJson(&json)) || FAILED(args->get_Source(&source))) {
          CoTaskMemFree(json);
          CoTaskMemFree(source);
          return S_OK;
        }
        deliver_call(*w, win32::take_co_string(json), win32::take_co_string(source), id);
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

void WebViewWindows::recover_browser() {
  // The environment and every view died with the browser process; each
  // window keeps its place and gets a new view at the page it showed.
  if (environment_ != nullptr) std::exchange(environment_, nullptr)->Release();
  std::vector<std::pair<std::uint64_t, std::wstring>> pages;
  for (auto& [label, window] : windows_) {
    Window& w = *window;
    KillTimer(w.hwnd, CRASH_RELOAD_TIMER);
    pages.emplace_back(w.serial, w.view ? w.crash.page() : std::wstring());
    if (w.controller) w.controller->Close();
    w.frames.clear();
    w.view.reset();
    w.controller.reset();
    ++w.top_document;
  }
  for (const auto& [serial, page] : pages) {
    Window* w = find(serial);
    if (w == nullptr) continue;
    if (page.empty()) {
      if (!w->pending_url) w->pending_url = w->options.url;
    } else {
      w->pending_url.reset();
    }
    if (!make_web_view(*w)) continue;  // the window stays blank; the next end of the browser tries again
    if (Window* again = find(serial); again != nullptr && !page.empty()) {
      again->crash.on_view_replaced(page, std::chrono::steady_clock::now());
    }
  }
  recovering_ = false;
}

void WebViewWindows::deliver_call(Window& window, const std::wstring& json, const std::wstring& source,
                                  std::uint64_t frame) {
  if (sink_ == nullptr) return;
  Caller caller{window.serial, frame, window.top_document};
  if (frame != 0) {
    auto it = window.frames.find(frame);
    if (it == window.frames.end()) return;
    caller.document = it->second.document;
  }
  // While a modal loop runs (a save dialog, a wait for the runtime), a call
  // waits for it with the loop's closures, still bound to the document that
  // made it.
  if (loop_.holding()) {
    loop_.post([this, caller, label = window.label, json, source] {
      if (find(caller.window) != nullptr) run_call(caller, label, json, source);
    });
    return;
  }
  run_call(caller, window.label, json, source);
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

void WebViewWindows::note_geometry(Window& window) {
  // A minimized window keeps the place and size it had: the system's
  // parking place for it is no place of the user's.
  if (!window.ready || IsIconic(window.hwnd)) return;
  if (window.geometry_due) return;
  window.geometry_due = true;
  SetTimer(window.hwnd, GEOMETRY_TIMER, 16, nullptr);
}

void WebViewWindows::report_geometry(Window& window) {
  KillTimer(window.hwnd, GEOMETRY_TIMER);
  window.geometry_due = false;
  if (sink_ == nullptr || IsIconic(window.hwnd)) return;
  RECT r{};
  if (!GetWindowRect(window.hwnd, &r)) return;
  const PhysicalPosition now{r.left, r.top};
  const bool moved = !window.last_position || window.last_position->x != now.x || window.last_position->y != now.y;
  window.last_position = now;
  sink_->window_event(window.label, moved ? WindowEventKind::moved : WindowEventKind::resized);
}

LRESULT CALLBACK WebViewWindows::window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    auto* window = static_cast<Window*>(create->lpCreateParams);
    window->hwnd = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
  }
  auto* window = reinterpret_cast<Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (window == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
  return window->owner->handle(*window, message, wparam, lparam);
}

LRESULT WebViewWindows::handle(Window& window, UINT message, WPARAM wparam, LPARAM lparam) {
  HWND hwnd = window.hwnd;
  switch (message) {
    case WM_GETMINMAXINFO: {
      const UINT dpi = GetDpiForWindow(hwnd) == 0 ? 96 : GetDpiForWindow(hwnd);
      const double scale = dpi / 96.0;
      if (window.options.min_size.width > 0 || window.options.min_size.height > 0) {
        RECT frame{0, 0, static_cast<LONG>(std::lround(window.options.min_size.width * scale)),
                   static_cast<LONG>(std::lround(window.options.min_size.height * scale))};
        AdjustWindowRectExForDpi(&frame, static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)), FALSE,
                                 static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE)), dpi);
        auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
        info->ptMinTrackSize.x = frame.right - frame.left;
        info->ptMinTrackSize.y = frame.bottom - frame.top;
      }
      return 0;
    }
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SIZE:
      if (window.controller && wparam != SIZE_MINIMIZED) {
        RECT client{};
        GetClientRect(hwnd, &client);
        window.controller->put_Bounds(client);
      }
      if (wparam != SIZE_MINIMIZED) note_geometry(window);
      return 0;
    case WM_MOVE:
      note_geometry(window);
      return 0;
    case WM_TIMER:
      if (wparam == CRASH_RELOAD_TIMER) {
        if (window.view) {
          window.crash.on_timer(std::chrono::steady_clock::now());
        } else {
          KillTimer(hwnd, CRASH_RELOAD_TIMER);
        }
        return 0;
      }
      if (wparam == GEOMETRY_TIMER) {
        report_geometry(window);
        return 0;
      }
      return DefWindowProcW(hwnd, message, wparam, lparam);
    case WM_CLOSE:
      if (sink_ != nullptr && window.ready) sink_->window_event(window.label, WindowEventKind::close_requested);
      DestroyWindow(hwnd);
      return 0;
    case WM_NCDESTROY: {
      const std::string label = window.label;
      const bool reported = window.ready;
      if (window.controller) window.controller->Close();
      if (window.icon != nullptr) DestroyIcon(window.icon);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      windows_.erase(label);  // the Window is gone from here on
      if (sink_ != nullptr && reported) sink_->window_closed(label);
      return DefWindowProcW(hwnd, message, wparam, lparam);
    }
    default:
      return DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

bool WebViewWindows::exists(std::string_view label) const { return find(label) != nullptr; }

std::vector<std::string> WebViewWindows::labels() const {
  std::vector<std::string> out;
  for (const auto& [label, window] : windows_) out.push_back(label);
  return out;
}

namespace {
std::unexpected<std::string> no_window(std::string_view label) {
  return fail("no window with the label `" + std::string(label) + "`");
}
}  // namespace

Status WebViewWindows::unminimize(std::string_view label) {
  Window* w = find(label);
  if (w == nullptr) return no_window(label);
  if (IsIconic(w->hwnd)) ShowWindow(w->hwnd, SW_RESTORE);
  return ok();
}

Status WebViewWindows::focus(std::string_view label) {
  Window* w = find(label);
  if (w == nullptr) return no_window(label);
  if (!SetForegroundWindow(w->hwnd)) return fail("the window could not take the focus");
  if (w->controller) w->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  return ok();
}

Status WebViewWindows::destroy(std::string_view label) {
  Window* w = find(label);
  if (w == nullptr) return no_window(label);
  if (!DestroyWindow(w->hwnd)) return fail(win32::error_text(GetLastError()));
  return ok();
}

Status WebViewWindows::navigate(std::string_view label, std::string_view url) {
  Window* w = find(label);
  if (w == nullptr) return no_window(label);
  if (!w->view) {
    w->pending_url = std::string(url);
    return ok();
  }
  const HRESULT hr = w->view->Navigate(to_wide(url).c_str());
  if (FAILED(hr)) return fail(win32::error_text(static_cast<unsigned long>(hr)));
  return ok();
}

Status WebViewWindows::set_always_on_top(std::string_view label, bool on_top) {
  Window* w = find(label);
  if (w == nullptr) return no_window(label);
  if (!SetWindowPos(w->hwnd, on_top ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                    SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE)) {
    return fail(win32::error_text(GetLastError()));
  }
  return ok();
}

Status WebViewWindows::set_icon(std::string_view label, const RgbaImage& icon) {
  Window* w = find(label);
  if (w == nullptr) return no_window(label);
  HICON made = icon_from_rgba(icon);
  if (made == nullptr) return fail("the icon could not be made from the image");
  SendMessageW(w->hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(made));
  SendMessageW(w->hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(made));
  if (w->icon != nullptr) DestroyIcon(w->icon);
  w->icon = made;
  return ok();
}

Result<double> WebViewWindows::scale_factor(std::string_view label) const {
  Window* w = find(label);
  if (w == nullptr) return no_window(label);
  return scale_of(w->hwnd);
}

Result<PhysicalPosition> WebViewWindows::outer_position(std::string_view label) const {
  Window* w = find(label);
  if (w == nullptr) return no_window(label);
  RECT r{};
  if (!GetWindowRect(w->hwnd, &r)) return fail(win32::error_text(GetLastError()));
  return PhysicalPosition{r.left, r.top};
}

Result<PhysicalSize> WebViewWindows::inner_size(std::string_view label) const {
  Window* w = find(label);
  if (w == nullptr) return no_window(label);
  RECT r{};
  if (!GetClientRect(w->hwnd, &r)) return fail(win32::error_text(GetLastError()));
  return PhysicalSize{static_cast<std::uint32_t>(r.right - r.left), static_cast<std::uint32_t>(r.bottom - r.top)};
}

}  // namespace zorvan
