#include "platform/win32/browser/browser_events.h"

#include <WebView2.h>
#include <commdlg.h>
#include <shellapi.h>

#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "browser/behaviour.h"
#include "config.h"
#include "platform/win32/bridge/bridge_message.h"
#include "platform/win32/browser/external_links.h"
#include "platform/win32/com_callback.h"
#include "platform/win32/core/com.h"
#include "platform/win32/core/text.h"
#include "platform/win32/message_loop.h"
#include "url/url.h"

namespace zorvan {

using win32::Callback;
using win32::ComPtr;
using win32::to_utf8;
using win32::to_wide;

namespace {

std::wstring source_of(ICoreWebView2* view) {
  LPWSTR source = nullptr;
  return SUCCEEDED(view->get_Source(&source)) ? win32::take_co_string(source) : std::wstring();
}

}  // namespace

namespace {

// What the runtime says of the frame a request came from: its address, and
// whether it is the window's top document (a runtime that cannot say is
// taken to mean a frame).
struct RequestingFrame {
  std::string origin;
  bool top = false;
};

RequestingFrame requesting_frame(ICoreWebView2FrameInfo* frame) {
  RequestingFrame out;
  LPWSTR text = nullptr;
  if (frame == nullptr) return out;
  if (SUCCEEDED(frame->get_Source(&text))) out.origin = origin_of(to_utf8(win32::take_co_string(text)));
  ComPtr<ICoreWebView2FrameInfo2> frame2;
  ComPtr<ICoreWebView2FrameInfo> parent;
  if (SUCCEEDED(frame->QueryInterface(IID_ICoreWebView2FrameInfo2, reinterpret_cast<void**>(frame2.put()))) &&
      SUCCEEDED(frame2->get_ParentFrameInfo(parent.put()))) {
    out.top = !parent;
  }
  return out;
}

}  // namespace

void attach_new_window_routing(ICoreWebView2* view, Win32EventLoop& loop,
                               std::function<void(const std::string& url)> open_shell_window,
                               std::function<void(const std::wstring& uri)> open_external,
                               std::function<std::size_t()> open_page_windows) {
  EventRegistrationToken token{};
  view->add_NewWindowRequested(
      Callback<ICoreWebView2NewWindowRequestedEventHandler, IID_ICoreWebView2NewWindowRequestedEventHandler,
               ICoreWebView2*,
               ICoreWebView2NewWindowRequestedEventArgs*>::make([&loop, open = std::move(open_shell_window),
                                                                 open_in_default_browser = std::move(open_external),
                                                                 open_page_windows = std::move(open_page_windows)](
                                                                    ICoreWebView2*,
                                                                    ICoreWebView2NewWindowRequestedEventArgs* args) {
        // Handled without a new window: the runtime opens none, and
        // window.open answers null.
        args->put_Handled(TRUE);
        LPWSTR text = nullptr;
        BOOL user = FALSE;
        if (FAILED(args->get_Uri(&text))) return S_OK;
        const std::wstring uri = win32::take_co_string(text);
        if (FAILED(args->get_IsUserInitiated(&user))) user = FALSE;
        // The shell's own scheme goes to its handler, as a followed link
        // does, when the top document of one of our pages asked; a runtime
        // that cannot tell the frame gets no link through.
        ComPtr<ICoreWebView2NewWindowRequestedEventArgs3> args3;
        ComPtr<ICoreWebView2FrameInfo> frame;
        if (SUCCEEDED(args->QueryInterface(IID_ICoreWebView2NewWindowRequestedEventArgs3,
                                           reinterpret_cast<void**>(args3.put())))) {
          (void)args3->get_OriginalSourceFrameInfo(frame.put());
        }
        const RequestingFrame from = requesting_frame(frame.get());
        switch (decide_external_link(uri, user != FALSE, from.top, from.origin, site_origin())) {
          case ExternalLink::open:
            open_in_default_browser(to_wide(desktop_address(to_utf8(uri))));
            return S_OK;
          case ExternalLink::drop:
            return S_OK;
          case ExternalLink::runtime_default:
            break;
        }
        const std::string url = to_utf8(uri);
        // The runtime takes the user's activation with the first window it
        // asks for, so a second request of the same click is not the user's.
        NewWindowRequest request{.url = url,
                                 .user_gesture = user != FALSE,
                                 .activation_unused = true,
                                 .from_site_frame = from.origin == site_origin(),
                                 .open_page_windows = open_page_windows()};
        switch (route_new_window(site_origin(), request)) {
          case NewWindowRoute::refuse:
            break;
          case NewWindowRoute::default_browser:
            open_in_default_browser(to_wide(desktop_address(url)));
            break;
          case NewWindowRoute::shell_window:
            // Later, from the loop: the runtime is still inside its event.
            loop.post([open, url] { open(url); });
            break;
        }
        return S_OK;
      }).get(),
      &token);
}

void attach_permissions(ICoreWebView2* view) {
  EventRegistrationToken token{};
  view->add_PermissionRequested(
      Callback<ICoreWebView2PermissionRequestedEventHandler, IID_ICoreWebView2PermissionRequestedEventHandler,
               ICoreWebView2*,
               ICoreWebView2PermissionRequestedEventArgs*>::make([](ICoreWebView2*,
                                                                    ICoreWebView2PermissionRequestedEventArgs* args) {
        COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
        LPWSTR text = nullptr;
        bool granted = false;
        if (SUCCEEDED(args->get_PermissionKind(&kind)) && SUCCEEDED(args->get_Uri(&text))) {
          // The asking frame's own origin decides, never the top document's.
          const std::string origin = origin_of(to_utf8(win32::take_co_string(text)));
          granted =
              permission_granted(site_origin(),
                                 kind == COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS ? PermissionKind::notifications
                                                                                    : PermissionKind::other,
                                 origin);
        }
        args->put_State(granted ? COREWEBVIEW2_PERMISSION_STATE_ALLOW : COREWEBVIEW2_PERMISSION_STATE_DENY);
        return S_OK;
      }).get(),
      &token);
}

void attach_page_close(ICoreWebView2* view, HWND hwnd, const std::string& label) {
  EventRegistrationToken token{};
  view->add_WindowCloseRequested(
      Callback<ICoreWebView2WindowCloseRequestedEventHandler, IID_ICoreWebView2WindowCloseRequestedEventHandler,
               ICoreWebView2*, IUnknown*>::make([hwnd, label](ICoreWebView2*, IUnknown*) {
        // Posted: the same path as the close button, once the event is over.
        if (page_may_close_window(label)) PostMessageW(hwnd, WM_CLOSE, 0, 0);
        return S_OK;
      }).get(),
      &token);
}

namespace {

// A download waiting for the user's choice: the runtime's event arguments and
// the deferral that holds the download until the choice is made.
struct PendingDownload {
  ComPtr<ICoreWebView2DownloadStartingEventArgs> args;
  ComPtr<ICoreWebView2Deferral> deferral;
};

}  // namespace

std::optional<std::wstring> system_save_dialog(HWND owner, const std::filesystem::path& proposed) {
  std::vector<wchar_t> file(MAX_PATH * 4, L'\0');
  const std::wstring name = proposed.filename().wstring();
  if (name.size() < file.size()) std::copy(name.begin(), name.end(), file.begin());
  const std::wstring folder = proposed.parent_path().wstring();
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = owner;
  dialog.lpstrFile = file.data();
  dialog.nMaxFile = static_cast<DWORD>(file.size());
  dialog.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
  dialog.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_EXPLORER;
  if (!GetSaveFileNameW(&dialog)) return std::nullopt;
  return std::wstring(file.data());
}

void attach_downloads(ICoreWebView2* view, HWND hwnd, Win32EventLoop& loop, SaveDialog choose_file) {
  ComPtr<ICoreWebView2_4> view4;
  if (FAILED(view->QueryInterface(IID_ICoreWebView2_4, reinterpret_cast<void**>(view4.put())))) return;
  EventRegistrationToken token{};
  view4->add_DownloadStarting(
      Callback<ICoreWebView2DownloadStartingEventHandler, IID_ICoreWebView2DownloadStartingEventHandler, ICoreWebView2*,
               ICoreWebView2DownloadStartingEventArgs*>::make([hwnd, &loop,
                                                               choose_file](
                                                                  ICoreWebView2* sender,
                                                                  ICoreWebView2DownloadStartingEventArgs* args) {
        ComPtr<ICoreWebView2DownloadOperation> operation;
        LPWSTR text = nullptr;
        if (FAILED(args->get_DownloadOperation(operation.put())) || !operation || FAILED(operation->get_Uri(&text))) {
          args->put_Cancel(TRUE);
          return S_OK;
        }
        const std::string uri = to_utf8(win32::take_co_string(text));
        // The runtime says neither whether the user asked for the download
        // nor which frame started it: the top document stands for the
        // starter, and no gesture is assumed.
        const std::string referrer = to_utf8(source_of(sender));
        if (!download_may_start(site_origin(), uri, referrer, false)) {
          args->put_Cancel(TRUE);
          return S_OK;
        }
        // The runtime's proposal: its downloads folder and the server's
        // name, which is cleaned before the user sees it.
        std::filesystem::path proposed;
        if (SUCCEEDED(args->get_ResultFilePath(&text))) proposed = win32::take_co_string(text);
        proposed.replace_filename(to_wide(download_file_name(to_utf8(proposed.filename().wstring()))));
        // The shell's save dialog stands in for the runtime's own download
        // panel, which would show beside it.
        args->put_Handled(TRUE);
        auto pending = std::make_shared<PendingDownload>();
        pending->args = ComPtr<ICoreWebView2DownloadStartingEventArgs>::share(args);
        if (FAILED(args->GetDeferral(pending->deferral.put())) || !pending->deferral) {
          args->put_Cancel(TRUE);
          return S_OK;
        }
        // The dialog runs its own message loop: shown once the event is
        // over, and holding the loop's other closures until it has closed.
        const bool posted = loop.post([pending, hwnd, proposed, &loop, choose_file] {
          std::optional<std::wstring> chosen;
          loop.run_modal([&] { chosen = choose_file(hwnd, proposed); });
          if (chosen) {
            pending->args->put_ResultFilePath(chosen->c_str());
          } else {
            pending->args->put_Cancel(TRUE);
          }
          pending->deferral->Complete();
        });
        if (!posted) {
          args->put_Cancel(TRUE);
          pending->deferral->Complete();
        }
        return S_OK;
      }).get(),
      &token);
}

namespace {

// Whether a document at uri is one of ours: the exchange's or the shell's.
bool ours(const std::wstring& uri) {
  const std::string origin = origin_of(to_utf8(uri));
  return !origin.empty() && (origin == site_origin() || origin == LOCAL_ORIGIN);
}

}  // namespace

int system_script_dialog_box(HWND owner, const std::wstring& text, const std::wstring& title, UINT type) {
  return MessageBoxW(owner, text.c_str(), title.c_str(), type);
}

void attach_script_dialogs(ICoreWebView2* view, HWND hwnd, Win32EventLoop& loop, ScriptDialogBox box) {
  EventRegistrationToken token{};
  view->add_ScriptDialogOpening(
      Callback<ICoreWebView2ScriptDialogOpeningEventHandler, IID_ICoreWebView2ScriptDialogOpeningEventHandler,
               ICoreWebView2*, ICoreWebView2ScriptDialogOpeningEventArgs*>::
          make([hwnd, &loop, box](ICoreWebView2*, ICoreWebView2ScriptDialogOpeningEventArgs* args) {
            LPWSTR text = nullptr;
            COREWEBVIEW2_SCRIPT_DIALOG_KIND kind{};
            if (FAILED(args->get_Uri(&text))) return S_OK;
            const std::wstring uri = win32::take_co_string(text);
            if (!ours(uri) || FAILED(args->get_Kind(&kind)) || kind == COREWEBVIEW2_SCRIPT_DIALOG_KIND_PROMPT) {
              return S_OK;
            }
            std::wstring message;
            if (SUCCEEDED(args->get_Message(&text))) message = win32::take_co_string(text);
            if (kind == COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD) message = L"Leave this page?";
            auto site = url::parse(site_origin());
            const std::wstring title = to_wide(site ? site->hostname() : std::string(site_origin()));
            const UINT type = kind == COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT ? MB_OK : MB_OKCANCEL;
            // The box runs a modal loop of its own, which the runtime does not
            // allow inside its event: the page waits on the deferral, and the
            // box is shown once the event is over, holding the loop's other
            // closures until it closes.
            struct PendingDialog {
              ComPtr<ICoreWebView2ScriptDialogOpeningEventArgs> args;
              ComPtr<ICoreWebView2Deferral> deferral;
            };
            auto pending = std::make_shared<PendingDialog>();
            if (FAILED(args->GetDeferral(pending->deferral.put())) || !pending->deferral) return S_OK;
            pending->args = ComPtr<ICoreWebView2ScriptDialogOpeningEventArgs>::share(args);
            const bool posted = loop.post([hwnd, &loop, box, pending, message, title, type] {
              int chosen = IDCANCEL;
              loop.run_modal([&] { chosen = box(hwnd, message, title, type); });
              if (chosen == IDOK) pending->args->Accept();
              pending->deferral->Complete();
            });
            if (!posted) pending->deferral->Complete();
            return S_OK;
          }).get(),
      &token);
}

void attach_basic_authentication(ICoreWebView2* view) {
  ComPtr<ICoreWebView2_10> view10;
  if (FAILED(view->QueryInterface(IID_ICoreWebView2_10, reinterpret_cast<void**>(view10.put())))) return;
  EventRegistrationToken token{};
  view10->add_BasicAuthenticationRequested(
      Callback<ICoreWebView2BasicAuthenticationRequestedEventHandler,
               IID_ICoreWebView2BasicAuthenticationRequestedEventHandler, ICoreWebView2*,
               ICoreWebView2BasicAuthenticationRequestedEventArgs*>::
          make([](ICoreWebView2*, ICoreWebView2BasicAuthenticationRequestedEventArgs* args) {
            LPWSTR text = nullptr;
            if (FAILED(args->get_Uri(&text)) || !ours(win32::take_co_string(text))) args->put_Cancel(TRUE);
            return S_OK;
          }).get(),
      &token);
}

void attach_page_title(ICoreWebView2* view, HWND hwnd) {
  EventRegistrationToken token{};
  view->add_DocumentTitleChanged(
      Callback<ICoreWebView2DocumentTitleChangedEventHandler, IID_ICoreWebView2DocumentTitleChangedEventHandler,
               ICoreWebView2*, IUnknown*>::make([hwnd](ICoreWebView2* sender, IUnknown*) {
        LPWSTR text = nullptr;
        if (FAILED(sender->get_DocumentTitle(&text))) return S_OK;
        const std::wstring title = win32::take_co_string(text);
        if (!title.empty()) SetWindowTextW(hwnd, title.c_str());
        return S_OK;
      }).get(),
      &token);
}

void CrashRecovery::on_render_process_exited(std::chrono::steady_clock::time_point now,
                                             std::optional<std::wstring> page) {
  // A crash while the crash page is up concerns the page that died before.
  if (!showing_crash_page_ && !crash_page_requested_) failed_uri_ = page ? std::move(*page) : actions_.current_uri();
  show_crash_page(now);
}

void CrashRecovery::on_view_replaced(const std::wstring& uri, std::chrono::steady_clock::time_point now) {
  if (!showing_crash_page_ && !crash_page_requested_) failed_uri_ = uri;
  show_crash_page(now);
}

void CrashRecovery::show_crash_page(std::chrono::steady_clock::time_point now) {
  if (failed_uri_.empty()) return;
  actions_.reload_timer(false);
  showing_crash_page_ = false;
  crash_page_requested_ = true;
  const bool reload = reload_after_crash(last_automatic_reload_, now);
  actions_.show_html(to_wide(crash_page_html(
      to_utf8(failed_uri_), reload ? std::optional<std::chrono::milliseconds>(CRASH_RELOAD_PAUSE) : std::nullopt)));
  if (reload) actions_.reload_timer(true);
}

void CrashRecovery::on_navigation_starting() {
  if (crash_page_requested_) {
    crash_page_requested_ = false;
    showing_crash_page_ = true;
    return;
  }
  // Any other navigation (a link, the crash page's Reload) replaces the crash
  // page and makes the pending automatic reload pointless.
  if (showing_crash_page_) actions_.reload_timer(false);
  showing_crash_page_ = false;
}

void CrashRecovery::on_timer(std::chrono::steady_clock::time_point now) {
  actions_.reload_timer(false);
  if (!showing_crash_page_ && !crash_page_requested_) return;
  last_automatic_reload_ = now;
  showing_crash_page_ = false;
  crash_page_requested_ = false;
  actions_.load(failed_uri_);
}

void attach_crash_recovery(ICoreWebView2* view, HWND hwnd, CrashRecovery& recovery, LaterForView later,
                           std::function<void()> browser_exited) {
  // The window owns both the view and the recovery, and outlives neither.
  recovery.set_actions({
      .current_uri = [view] { return source_of(view); },
      .show_html = [view](const std::wstring& html) { view->NavigateToString(html.c_str()); },
      .load = [view](const std::wstring& uri) { view->Navigate(uri.c_str()); },
      .reload_timer =
          [hwnd](bool run) {
            if (run) {
              SetTimer(hwnd, CRASH_RELOAD_TIMER, static_cast<UINT>(CRASH_RELOAD_PAUSE.count()), nullptr);
            } else {
              KillTimer(hwnd, CRASH_RELOAD_TIMER);
            }
          },
  });
  EventRegistrationToken token{};
  view->add_ProcessFailed(
      Callback<ICoreWebView2ProcessFailedEventHandler, IID_ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*,
               ICoreWebView2ProcessFailedEventArgs*>::make([&recovery, later = std::move(later),
                                                            browser_exited = std::move(browser_exited)](
                                                               ICoreWebView2* sender,
                                                               ICoreWebView2ProcessFailedEventArgs* args) {
        COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
        if (SUCCEEDED(args->get_ProcessFailedKind(&kind)) &&
            kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
          browser_exited();
          return S_OK;
        }
        // Only the top document's own process: a frame's or a helper's going
        // leaves the page standing, and an unresponsive one may come back.
        if (SUCCEEDED(args->get_ProcessFailedKind(&kind)) &&
            kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
          // The page that died, named now: the runtime's error page takes
          // its place once the event is over.
          const std::wstring page = source_of(sender);
          const auto now = std::chrono::steady_clock::now();
          later([&recovery, page, now] { recovery.on_render_process_exited(now, page); });
        }
        return S_OK;
      }).get(),
      &token);
  view->add_NavigationStarting(
      Callback<ICoreWebView2NavigationStartingEventHandler, IID_ICoreWebView2NavigationStartingEventHandler,
               ICoreWebView2*,
               ICoreWebView2NavigationStartingEventArgs*>::make([&recovery](ICoreWebView2*,
                                                                            ICoreWebView2NavigationStartingEventArgs*) {
        recovery.on_navigation_starting();
        return S_OK;
      }).get(),
      &token);
}

}  // namespace zorvan
