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
// frame before its own scripts run. A call posts {id, command, args|bytes}
// to the host; the host answers that frame with {id, ok, value}.
constexpr wchar_t BRIDGE_SCRIPT[] =
    LR"JS((() => {
  const webview = window.chrome && window.chrome.webview;
  if (!webview || window.zorvan) return;
  const pending = new Map();
  let next = 0;
  // A reference kept after the document went away calls nothing.
  let live = true;
  window.addEventListener('pagehide', () => { live = false; });
  window.addEventListener('pageshow', () => { live = true; });
  webview.addEventListener('message', (event) => {
    const m = event.data;
    if (!m || m.zorvanReply !== true || !pending.has(m.id)) return;
    const { resolve, reject } = pending.get(m.id);
    pending.delete(m.id);
    (m.ok ? resolve : reject)(m.value);
  });
  const invoke = (command, args) => new Promise((resolve, reject) => {
    if (!live) return reject('the calling document is gone');
    if (typeof command !== 'string') return reject('the command name must be a string');
    const id = ++next;
    // An opaque origin is said so; the host then treats the caller as "null".
    // The name goes as JSON text, so the host reads it byte for byte.
    const message = { zorvan: true, id, command: JSON.stringify(command), opaque: self.origin === 'null' };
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
    try { webview.postMessage(message); } catch (e) { pending.delete(id); reject('the calling document is gone'); }
  });
  Object.defineProperty(window, 'zorvan', { value: Object.freeze({ invoke }), enumerable: false });
})();)JS";

using CreateEnvironmentFn = decltype(&CreateCoreWebView2EnvironmentWithOptions);

double scale_of(HWND hwnd) {
  const UINT dpi = GetDpiForWindow(hwnd);
  return dpi == 0 ? 1.0 : dpi / 96.0;
}

}  // namespace

struct WebViewWindows::Window {
  WebViewWindows* owner = nullptr;
  std::string label;
  WindowOptions options;
  HWND hwnd = nullptr;
  HICON icon = nullptr;  // the icon set through set_icon, owned here
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> view;
  std::optional<std::string> pending_url;  // navigation asked before the web view was ready
  bool ready = false;                      // events are reported once creation is done
  std::uint64_t next_frame = 1;
  std::map<std::uint64_t, ComPtr<ICoreWebView2Frame2>> frames;  // child frames by our own id; 0 is the top
  CrashRecovery crash;
};

namespace {

// Answers one call: the answer travels to the loop thread, which posts it to
// the frame that made the call if that frame still exists.
class FrameReply final : public Reply {
 public:
  FrameReply(Win32EventLoop& loop, WebViewWindows& windows, std::string label, std::uint64_t frame, Json id)
      : loop_(loop), windows_(windows), label_(std::move(label)), frame_(frame), id_(std::move(id)) {}
  void resolve(const Json& value) override { send(true, value); }
  void reject(const Json& error) override { send(false, error); }

 private:
  void send(bool ok, const Json& value) {
    std::wstring text = to_wide(encode_bridge_answer(id_, ok, value));
    loop_.post([windows = &windows_, label = label_, frame = frame_, text = std::move(text)] {
      windows->post_json(label, frame, text);
    });
  }

  Win32EventLoop& loop_;
  WebViewWindows& windows_;
  std::string label_;
  std::uint64_t frame_;
  Json id_;
};

}  // namespace

WebViewWindows::WebViewWindows(Win32EventLoop& loop, const Config& config,
                               std::optional<std::filesystem::path> profile_dir)
    : loop_(loop), config_(config), profile_dir_(std::move(profile_dir)) {}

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
  // Only the copy beside the executable: never one found in the working
  // directory or on the search path.
  static HMODULE loader = [] {
    auto exe = executable_path();
    if (!exe) return HMODULE{nullptr};
    const std::wstring path = (exe->parent_path() / L"WebView2Loader.dll").wstring();
    return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  }();
  if (loader == nullptr) {
    return fail("WebView2Loader.dll (beside the executable) could not be loaded: " + win32::error_text(GetLastError()));
  }
  auto create = reinterpret_cast<CreateEnvironmentFn>(
      reinterpret_cast<void*>(GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
  if (create == nullptr) return fail("WebView2Loader.dll has no CreateCoreWebView2EnvironmentWithOptions");
  bool done = false;
  HRESULT result = E_FAIL;
  ICoreWebView2Environment* created = nullptr;
  auto* handler = Callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                           IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                           ICoreWebView2Environment*>::make([&](HRESULT hr, ICoreWebView2Environment* env) {
    result = hr;
    if (SUCCEEDED(hr) && env != nullptr) {
      env->AddRef();
      created = env;
    }
    done = true;
    return S_OK;
  });
  const std::wstring folder = profile_dir_ ? profile_dir_->wstring() : std::wstring();
  // No options: the runtime installed on the system, with no arguments of ours.
  HRESULT hr = create(nullptr, folder.empty() ? nullptr : folder.c_str(), nullptr, handler);
  handler->Release();
  if (SUCCEEDED(hr) && !loop_.pump_until([&] { return done; })) hr = E_ABORT;
  if (SUCCEEDED(hr)) hr = result;
  if (FAILED(hr) || created == nullptr) {
    if (created != nullptr) created->Release();
    if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) {
      return fail("the Microsoft Edge WebView2 runtime is not installed: " +
                  win32::error_text(static_cast<unsigned long>(hr)));
    }
    return fail("the WebView2 environment could not be created: " + win32::error_text(static_cast<unsigned long>(hr)));
  }
  environment_ = created;
  return environment_;
}

WebViewWindows::Window* WebViewWindows::find(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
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
  window->label = options.label;
  window->options = options;
  window->pending_url = options.url;
  DWORD style = WS_OVERLAPPEDWINDOW;
  if (!options.resizable) style &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);
  const DWORD ex_style = options.always_on_top ? WS_EX_TOPMOST : 0;
  // Made hidden first, so its scale factor is known before it is sized.
  HWND hwnd = CreateWindowExW(ex_style, CLASS_NAME, to_wide(options.title).c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                              100, 100, nullptr, nullptr, GetModuleHandleW(nullptr), window.get());
  if (hwnd == nullptr) return fail("the window could not be created: " + win32::error_text(GetLastError()));
  Window& w = *window;
  windows_.emplace(options.label, std::move(window));

  const UINT dpi = GetDpiForWindow(hwnd) == 0 ? 96 : GetDpiForWindow(hwnd);
  const double scale = dpi / 96.0;
  RECT frame{0, 0, static_cast<LONG>(std::lround(options.size.width * scale)),
             static_cast<LONG>(std::lround(options.size.height * scale))};
  AdjustWindowRectExForDpi(&frame, style, FALSE, ex_style, dpi);
  const int width = frame.right - frame.left, height = frame.bottom - frame.top;
  int x = 0, y = 0;
  bool placed = false;
  if (options.position) {
    x = static_cast<int>(std::lround(options.position->x * scale));
    y = static_cast<int>(std::lround(options.position->y * scale));
    RECT wanted{x, y, x + width, y + height};
    // A stored position on no monitor is not used: the window is centred.
    placed = MonitorFromRect(&wanted, MONITOR_DEFAULTTONULL) != nullptr;
  }
  if (!placed) {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT& area = monitor.rcWork;
    x = area.left + ((area.right - area.left) - width) / 2;
    y = area.top + ((area.bottom - area.top) - height) / 2;
  }
  SetWindowPos(hwnd, options.always_on_top ? HWND_TOPMOST : nullptr, x, y, width, height,
               SWP_NOACTIVATE | (options.always_on_top ? 0 : SWP_NOZORDER));
  // The configured default icon stays the executable's own icon group at the
  // system's sizes (the window class's); any other icon is set on the window.
  if (options.icon && !is_default_icon(*options.icon)) (void)set_icon(options.label, *options.icon);
  ShowWindow(hwnd, SW_SHOW);
  SetForegroundWindow(hwnd);
  w.ready = true;

  const std::string label = options.label;
  auto* handler = Callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                           IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                           ICoreWebView2Controller*>::make([this, label](HRESULT hr, ICoreWebView2Controller* c) {
    Window* target = find(label);
    if (target == nullptr || FAILED(hr) || c == nullptr) return S_OK;
    target->controller = ComPtr<ICoreWebView2Controller>::share(c);
    attach_web_view(*target);
    return S_OK;
  });
  const HRESULT hr = (*env)->CreateCoreWebView2Controller(w.hwnd, handler);
  handler->Release();
  if (FAILED(hr)) {
    DestroyWindow(w.hwnd);
    return fail("the web view could not be created: " + win32::error_text(static_cast<unsigned long>(hr)));
  }
  return ok();
}

void WebViewWindows::attach_web_view(Window& window) {
  if (FAILED(window.controller->get_CoreWebView2(window.view.put())) || !window.view) return;
  RECT client{};
  GetClientRect(window.hwnd, &client);
  window.controller->put_Bounds(client);

  ComPtr<ICoreWebView2Settings> settings;
  if (SUCCEEDED(window.view->get_Settings(settings.put())) && settings) {
    settings->put_IsScriptEnabled(TRUE);
    settings->put_IsWebMessageEnabled(TRUE);
    settings->put_IsZoomControlEnabled(FALSE);
    ComPtr<ICoreWebView2Settings2> settings2;
    if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings2, reinterpret_cast<void**>(settings2.put())))) {
      // Replaces the runtime's user agent entirely.
      settings2->put_UserAgent(to_wide(window.options.user_agent).c_str());
    }
  }
  // The runtime runs it in the top document and in every child frame's.
  window.view->AddScriptToExecuteOnDocumentCreated(BRIDGE_SCRIPT, nullptr);

  const std::string label = window.label;
  EventRegistrationToken token{};
  window.view->add_WebMessageReceived(
      Callback<ICoreWebView2WebMessageReceivedEventHandler, IID_ICoreWebView2WebMessageReceivedEventHandler,
               ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*>::
          make([this, label](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            Window* target = find(label);
            LPWSTR json = nullptr, source = nullptr;
            if (target == nullptr || FAILED(args->get_WebMessageAsJson(&json)) || FAILED(args->get_Source(&source))) {
              CoTaskMemFree(json);
              CoTaskMemFree(source);
              return S_OK;
            }
            deliver_call(*target, win32::take_co_string(json), win32::take_co_string(source), 0);
            return S_OK;
          }),
      &token);

  // Child frames get the bridge too; each answers through its own frame.
  ComPtr<ICoreWebView2_4> view4;
  if (SUCCEEDED(window.view->QueryInterface(IID_ICoreWebView2_4, reinterpret_cast<void**>(view4.put())))) {
    view4->add_FrameCreated(
        Callback<ICoreWebView2FrameCreatedEventHandler, IID_ICoreWebView2FrameCreatedEventHandler, ICoreWebView2*,
                 ICoreWebView2FrameCreatedEventArgs*>::make([this, label](ICoreWebView2*,
                                                                          ICoreWebView2FrameCreatedEventArgs* args) {
          Window* target = find(label);
          ComPtr<ICoreWebView2Frame> frame;
          if (target == nullptr || FAILED(args->get_Frame(frame.put())) || !frame) return S_OK;
          ComPtr<ICoreWebView2Frame2> frame2;
          if (FAILED(frame->QueryInterface(IID_ICoreWebView2Frame2, reinterpret_cast<void**>(frame2.put())))) {
            return S_OK;
          }
          const std::uint64_t id = target->next_frame++;
          EventRegistrationToken t{};
          frame2->add_WebMessageReceived(
              Callback<ICoreWebView2FrameWebMessageReceivedEventHandler,
                       IID_ICoreWebView2FrameWebMessageReceivedEventHandler, ICoreWebView2Frame*,
                       ICoreWebView2WebMessageReceivedEventArgs*>::make([this, label,
                                                                         id](ICoreWebView2Frame*,
                                                                             ICoreWebView2WebMessageReceivedEventArgs*
                                                                                 a) {
                Window* w = find(label);
                LPWSTR json = nullptr, source = nullptr;
                if (w == nullptr || FAILED(a->get_WebMessageAsJson(&json)) || FAILED(a->get_Source(&source))) {
                  CoTaskMemFree(json);
                  CoTaskMemFree(source);
                  return S_OK;
                }
                deliver_call(*w, win32::take_co_string(json), win32::take_co_string(source), id);
                return S_OK;
              }),
              &t);
          frame->add_Destroyed(
              Callback<ICoreWebView2FrameDestroyedEventHandler, IID_ICoreWebView2FrameDestroyedEventHandler,
                       ICoreWebView2Frame*, IUnknown*>::make([this, label, id](ICoreWebView2Frame*, IUnknown*) {
                if (Window* w = find(label)) w->frames.erase(id);
                return S_OK;
              }),
              &t);
          target->frames.emplace(id, std::move(frame2));
          return S_OK;
        }),
        &token);
  }

  // A zorvan: link the user follows goes to the system's handler for the
  // scheme (this shell, which takes it as a second launch); one a script
  // follows goes nowhere. Other schemes keep the runtime's own handling.
  ComPtr<ICoreWebView2_18> view18;
  if (SUCCEEDED(window.view->QueryInterface(IID_ICoreWebView2_18, reinterpret_cast<void**>(view18.put())))) {
    view18->add_LaunchingExternalUriScheme(
        Callback<ICoreWebView2LaunchingExternalUriSchemeEventHandler,
                 IID_ICoreWebView2LaunchingExternalUriSchemeEventHandler, ICoreWebView2*,
                 ICoreWebView2LaunchingExternalUriSchemeEventArgs*>::
            make([](ICoreWebView2*, ICoreWebView2LaunchingExternalUriSchemeEventArgs* args) {
              LPWSTR text = nullptr;
              BOOL user = FALSE;
              if (FAILED(args->get_Uri(&text))) return S_OK;
              const std::wstring uri = win32::take_co_string(text);
              if (FAILED(args->get_IsUserInitiated(&user))) user = FALSE;
              const ExternalLink decision = decide_external_link(uri, user != FALSE);
              if (decision == ExternalLink::runtime_default) return S_OK;
              args->put_Cancel(TRUE);
              if (decision == ExternalLink::open)
                ShellExecuteW(nullptr, L"open", uri.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
              return S_OK;
            }),
        &token);
  }

  // Browser behaviour the runtime leaves to the application. Zoom keys stay
  // off (above) and failed loads keep the runtime's own error page.
  attach_new_window_routing(window.view.get(), loop_, [this](const std::string& url) {
    (void)create(page_window_options(next_page_window_label(), url));
  });
  attach_permissions(window.view.get());
  attach_page_close(window.view.get(), window.hwnd, window.label);
  attach_downloads(window.view.get(), window.hwnd, loop_);
  attach_crash_recovery(window.view.get(), window.hwnd, window.crash);
  if (window.label.starts_with("page-")) attach_page_title(window.view.get(), window.hwnd);

  // The built-in fallback page answers every path of the shell's own origin.
  const std::wstring filter = to_wide(std::string(LOCAL_ORIGIN) + "/*");
  window.view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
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
          }),
      &token);

  if (window.pending_url) {
    window.view->Navigate(to_wide(*window.pending_url).c_str());
    window.pending_url.reset();
  }
}

void WebViewWindows::deliver_call(Window& window, const std::wstring& json, const std::wstring& source,
                                  std::uint64_t frame) {
  if (sink_ == nullptr) return;
  auto decoded = decode_bridge_call(to_utf8(json), to_utf8(source), window.label);
  if (!decoded) return;
  auto reply = std::make_shared<FrameReply>(loop_, *this, window.label, frame, std::move(decoded->id));
  if (auto answer = early_answer(*decoded, config_.access)) return reply->reject(*answer);
  sink_->command(std::move(decoded->call), std::move(reply));
}

void WebViewWindows::post_json(const std::string& label, std::uint64_t frame, const std::wstring& json) {
  Window* window = find(label);
  if (window == nullptr || !window->view) return;
  if (frame == 0) {
    window->view->PostWebMessageAsJson(json.c_str());
  } else if (auto it = window->frames.find(frame); it != window->frames.end()) {
    it->second->PostWebMessageAsJson(json.c_str());
  }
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
      if (window.controller) {
        RECT client{};
        GetClientRect(hwnd, &client);
        window.controller->put_Bounds(client);
      }
      if (sink_ != nullptr && window.ready) sink_->window_event(window.label, WindowEventKind::resized);
      return 0;
    case WM_MOVE:
      if (sink_ != nullptr && window.ready) sink_->window_event(window.label, WindowEventKind::moved);
      return 0;
    case WM_TIMER:
      if (wparam == CRASH_RELOAD_TIMER) {
        window.crash.on_timer(std::chrono::steady_clock::now());
        return 0;
      }
      return DefWindowProcW(hwnd, message, wparam, lparam);
    case WM_CLOSE:
      if (sink_ != nullptr) sink_->window_event(window.label, WindowEventKind::close_requested);
      DestroyWindow(hwnd);
      return 0;
    case WM_NCDESTROY: {
      const std::string label = window.label;
      if (window.controller) window.controller->Close();
      if (window.icon != nullptr) DestroyIcon(window.icon);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      windows_.erase(label);  // the Window is gone from here on
      if (sink_ != nullptr) sink_->window_closed(label);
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
