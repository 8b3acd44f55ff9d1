// Making a window and its web view. The window is on screen at once; the
// runtime makes the environment (once per run, again after its browser
// process ended), then the window's controller, then takes the page side of
// the bridge, each answering later on this thread. Nothing here waits for
// the runtime: each step is taken from the completion of the one before.
#include <WebView2.h>
#include <shlwapi.h>

#include <utility>

#include "browser/behaviour.h"
#include "platform/win32/bridge/bridge_message.h"
#include "platform/win32/com_callback.h"
#include "platform/win32/core/text.h"
#include "platform/win32/desktop/known_folders.h"
#include "platform/win32/windows/icons.h"
#include "platform/win32/windows/webview_windows.h"
#include "platform/win32/windows/window_record.h"

namespace zorvan {

using win32::Callback;
using win32::ComPtr;
using win32::to_wide;

namespace {

constexpr wchar_t CLASS_NAME[] = L"ZorvanWindow";

// The terminal's own dark background: what a window shows until its page
// has painted, so that no white flash comes before the dark terminal.
constexpr COLORREF BACKGROUND = RGB(0x0B, 0x12, 0x20);

using CreateEnvironmentFn = decltype(&CreateCoreWebView2EnvironmentWithOptions);

std::string hresult_text(HRESULT hr) { return win32::error_text(static_cast<unsigned long>(hr)); }

std::string environment_error(HRESULT hr) {
  if (hr == HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)) {
    return "WebView2Loader.dll (beside the executable) could not be loaded: " + hresult_text(hr);
  }
  if (hr == HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND)) {
    return "WebView2Loader.dll has no CreateCoreWebView2EnvironmentWithOptions";
  }
  if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) {
    return "the Microsoft Edge WebView2 runtime is not installed: " + hresult_text(hr);
  }
  return "the WebView2 environment could not be created: " + hresult_text(hr);
}

bool register_window_class(WNDPROC procedure) {
  static const bool registered = [procedure] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = procedure;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = CreateSolidBrush(BACKGROUND);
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
  return registered;
}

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

Status WebViewWindows::create(const WindowOptions& options) {
  return open(options, [](const Status&) {});
}

void WebViewWindows::create_async(const WindowOptions& options, Done done) {
  if (auto opened = open(options, done); !opened) done(opened);
}

Status WebViewWindows::open(const WindowOptions& options, const Done& done) {
  if (find(options.label) != nullptr) return fail("a window with the label `" + options.label + "` already exists");
  if (!register_window_class(&WebViewWindows::window_proc)) {
    return fail("the window class could not be registered: " + win32::error_text(GetLastError()));
  }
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
  const Placement place = place_window(options, monitors_(), [&](RECT content, UINT dpi) {
    AdjustWindowRectExForDpi(&content, style, FALSE, ex_style, dpi);
    return content;
  });
  const RECT& frame = place.frame;
  HWND hwnd = CreateWindowExW(ex_style, CLASS_NAME, to_wide(options.title).c_str(), style, frame.left, frame.top,
                              frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                              GetModuleHandleW(nullptr), window.get());
  if (hwnd == nullptr) return fail("the window could not be created: " + win32::error_text(GetLastError()));
  const std::uint64_t serial = window->serial;
  window->waiting.push_back(done);
  windows_.emplace(options.label, std::move(window));

  // The configured default icon stays the executable's own icon group at the
  // system's sizes (the window class's); any other icon is set on the window.
  if (options.icon && !is_default_icon(*options.icon)) (void)set_icon(options.label, *options.icon);
  ShowWindow(hwnd, SW_SHOW);
  SetForegroundWindow(hwnd);
  // Where the window was shown: the user may move it while its web view
  // comes up, which takes the runtime a while, and that move counts.
  if (Window* shown = find(serial)) {
    RECT r{};
    if (GetWindowRect(hwnd, &r)) shown->shown = r;
    request_web_view(serial);
  }
  return ok();
}

void WebViewWindows::request_web_view(std::uint64_t serial) {
  Window* window = find(serial);
  if (window == nullptr || window->view_requested || window->view) return;
  if (environment_state_ != EnvironmentState::ready || environment_ == nullptr) {
    awaiting_environment_.push_back(serial);
    request_environment();
    return;
  }
  window->view_requested = true;
  const std::uint64_t generation = environment_generation_;
  auto handler =
      Callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
               IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
               ICoreWebView2Controller*>::make([this, serial, generation](HRESULT hr, ICoreWebView2Controller* made) {
        controller_made(serial, generation, hr, made);
        return S_OK;
      });
  const HRESULT hr = environment_->CreateCoreWebView2Controller(window->hwnd, handler.get());
  if (FAILED(hr)) {
    window->view_requested = false;
    creation_failed(serial, "the web view could not be created: " + hresult_text(hr));
  }
}

void WebViewWindows::request_environment() {
  // One request at a time; while the old browser process still holds the
  // profile, the new one waits for it to let go.
  if (environment_state_ != EnvironmentState::none) return;
  environment_state_ = EnvironmentState::requested;
  browser_exited_ = false;
  auto handler = Callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                          IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                          ICoreWebView2Environment*>::make([this](HRESULT hr, ICoreWebView2Environment* made) {
    environment_made(hr, made);
    return S_OK;
  });
  const std::wstring folder = profile_dir_ ? profile_dir_->wstring() : std::wstring();
  const HRESULT hr = environments_(folder.empty() ? nullptr : folder.c_str(), handler.get());
  if (FAILED(hr)) environment_made(hr, nullptr);
}

void WebViewWindows::environment_made(HRESULT hr, ICoreWebView2Environment* made) {
  std::vector<std::uint64_t> waiting = std::exchange(awaiting_environment_, {});
  if (FAILED(hr) || made == nullptr) {
    environment_state_ = EnvironmentState::none;
    const std::string why = environment_error(FAILED(hr) ? hr : E_POINTER);
    for (std::uint64_t serial : waiting) creation_failed(serial, why);
    return;
  }
  made->AddRef();
  environment_ = made;
  ++environment_generation_;
  environment_state_ = EnvironmentState::ready;
  // The browser process lets go of the profile only when it says so: a new
  // environment after its end waits for this.
  ComPtr<ICoreWebView2Environment5> env5;
  if (SUCCEEDED(made->QueryInterface(IID_ICoreWebView2Environment5, reinterpret_cast<void**>(env5.put())))) {
    EventRegistrationToken token{};
    env5->add_BrowserProcessExited(
        Callback<ICoreWebView2BrowserProcessExitedEventHandler, IID_ICoreWebView2BrowserProcessExitedEventHandler,
                 ICoreWebView2Environment*, ICoreWebView2BrowserProcessExitedEventArgs*>::
            make([this, made](ICoreWebView2Environment*, ICoreWebView2BrowserProcessExitedEventArgs*) {
              if (made == environment_) browser_released();
              return S_OK;
            }).get(),
        &token);
  } else {
    // A runtime that cannot say it is taken to let go at once.
    browser_exited_ = true;
  }
  for (std::uint64_t serial : waiting) request_web_view(serial);
}

void WebViewWindows::controller_made(std::uint64_t serial, std::uint64_t generation, HRESULT hr,
                                     ICoreWebView2Controller* made) {
  Window* window = find(serial);
  if (window == nullptr || generation != environment_generation_) {
    // Closed meanwhile (those waiting heard so when it went), or asked of a
    // browser process that has ended since (the window's new view is asked
    // of the new one).
    if (SUCCEEDED(hr) && made != nullptr) made->Close();
    return;
  }
  window->view_requested = false;
  if (recovering_ || environment_state_ != EnvironmentState::ready) {
    // Asked of a browser process that has ended since: the new one makes it.
    if (SUCCEEDED(hr) && made != nullptr) made->Close();
    awaiting_environment_.push_back(serial);
    return;
  }
  if (FAILED(hr) || made == nullptr) {
    return creation_failed(serial, "the web view could not be created: " + hresult_text(FAILED(hr) ? hr : E_POINTER));
  }
  window->controller = ComPtr<ICoreWebView2Controller>::share(made);
  if (FAILED(window->controller->get_CoreWebView2(window->view.put())) || !window->view) {
    return creation_failed(serial, "the web view could not be created: the controller has no web view");
  }
  ComPtr<ICoreWebView2Controller2> controller2;
  if (SUCCEEDED(made->QueryInterface(IID_ICoreWebView2Controller2, reinterpret_cast<void**>(controller2.put())))) {
    controller2->put_DefaultBackgroundColor(
        COREWEBVIEW2_COLOR{255, GetRValue(BACKGROUND), GetGValue(BACKGROUND), GetBValue(BACKGROUND)});
  }
  RECT client{};
  GetClientRect(window->hwnd, &client);
  window->controller->put_Bounds(client);
  if (auto attached = attach_web_view(*window); !attached) creation_failed(serial, attached.error());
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
  attach_bridge(window);
  attach_browser_behaviour(window);

  // The built-in fallback page answers every path of the shell's own origin.
  const std::wstring filter = to_wide(std::string(LOCAL_ORIGIN) + "/*");
  HRESULT hr = window.view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  if (FAILED(hr)) return fail("the shell's own pages could not be served: " + hresult_text(hr));
  EventRegistrationToken token{};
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

  // The page side of the bridge runs in the top document and every child
  // frame's; the window shows no page before it is in place.
  const std::uint64_t serial = window.serial;
  hr = window.view->AddScriptToExecuteOnDocumentCreated(
      bridge_script(), Callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                                IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT,
                                LPCWSTR>::make([this, serial](HRESULT result, LPCWSTR) {
                         bridge_ready(serial, result);
                         return S_OK;
                       }).get());
  if (FAILED(hr)) return fail("the command bridge could not be put into the web view: " + hresult_text(hr));
  return ok();
}

void WebViewWindows::attach_browser_behaviour(Window& window) {
  ICoreWebView2* view = window.view.get();
  attach_external_links(view, [this](const std::wstring& uri) { open_external_(uri); });
  attach_new_window_routing(
      view, loop_, [this](const std::string& url) { (void)create(page_window_options(next_page_window_label(), url)); },
      [this](const std::wstring& uri) { open_external_(uri); },
      [this] {
        std::size_t count = 0;
        for (const auto& [label, w] : windows_) count += is_page_window_label(label) ? 1 : 0;
        return count;
      });
  attach_permissions(view);
  attach_page_close(view, window.hwnd, window.label);
  attach_downloads(view, window.hwnd, loop_, save_dialog_);
  attach_script_dialogs(view, window.hwnd, loop_, script_dialog_box_);
  attach_basic_authentication(view);
  const std::uint64_t serial = window.serial;
  attach_crash_recovery(
      view, window.hwnd, window.crash,
      [this, serial, view](std::function<void()> fn) {
        later([this, serial, view, fn = std::move(fn)] {
          if (Window* still = find(serial); still != nullptr && still->view.get() == view) fn();
        });
      },
      [this] { browser_process_failed(); });
  if (window.label.starts_with("page-")) attach_page_title(view, window.hwnd);
}

void WebViewWindows::bridge_ready(std::uint64_t serial, HRESULT hr) {
  Window* window = find(serial);
  if (window == nullptr || !window->view) return;
  if (FAILED(hr))
    return creation_failed(serial, "the command bridge could not be put into the web view: " + hresult_text(hr));
  if (window->replaced_page) {
    // A view that stands in for one lost with the browser process shows
    // its page as after a crash.
    const std::wstring page = std::move(*window->replaced_page);
    window->replaced_page.reset();
    window->pending_url.reset();
    window->crash.on_view_replaced(page, std::chrono::steady_clock::now());
  } else if (window->pending_url) {
    const std::string url = std::move(*window->pending_url);
    window->pending_url.reset();
    hr = window->view->Navigate(to_wide(url).c_str());
    if (FAILED(hr)) return creation_failed(serial, "the web view could not open " + url + ": " + hresult_text(hr));
  }
  if (!window->ready) {
    window->ready = true;
    RECT placed{};
    const bool placed_known = GetWindowRect(window->hwnd, &placed) != FALSE;
    if (window->shown) {
      window->last_position = PhysicalPosition{window->shown->left, window->shown->top};
    } else if (placed_known) {
      window->last_position = PhysicalPosition{placed.left, placed.top};
    }
    // Moved or resized before it was ready: reported now, as any change is.
    if (window->shown && placed_known && !EqualRect(&*window->shown, &placed)) note_geometry(*window);
  }
  answer(std::exchange(window->waiting, {}), ok());
}

void WebViewWindows::creation_failed(std::uint64_t serial, const std::string& why) {
  Window* window = find(serial);
  if (window == nullptr) return;
  if (window->ready) {
    // A window the trader has had all along (its view went with the browser
    // process) stays, and asks again a little later.
    if (window->controller) window->controller->Close();
    window->view.reset();
    window->controller.reset();
    window->view_requested = false;
    SetTimer(window->hwnd, VIEW_RETRY_TIMER, VIEW_RETRY_MS, nullptr);
    return;
  }
  // A window whose web view never came is no window of the shell's: it goes,
  // and those who asked for it hear why. Both from the loop, after the
  // runtime's own callback has returned.
  auto waiting = std::make_shared<std::vector<Done>>(std::exchange(window->waiting, {}));
  const bool posted = later([this, serial, why, waiting] {
    if (Window* still = find(serial)) DestroyWindow(still->hwnd);
    for (auto& done : *waiting) done(fail(why));
  });
  if (!posted) {
    for (auto& done : *waiting) done(fail(why));
  }
}

void WebViewWindows::answer(std::vector<Done> waiting, const Status& status) {
  if (waiting.empty()) return;
  auto shared = std::make_shared<std::vector<Done>>(std::move(waiting));
  if (!loop_.post([shared, status] {
        for (auto& done : *shared) done(status);
      })) {
    for (auto& done : *shared) done(status);
  }
}

}  // namespace zorvan
