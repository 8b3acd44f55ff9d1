// What a window of the shell does as a desktop browser window on WebView2,
// where the runtime does not already do it: links that ask for a new window,
// permissions, window.close(), downloads and a page whose process died. The
// decisions are the shared ones (browser/behaviour.h); this file wires them
// to the runtime's events, one small function per concern.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

struct ICoreWebView2;

namespace zorvan {

class Win32EventLoop;

// target=_blank links and window.open never get a window of the runtime's
// own: the page's request is routed to the desktop (open_external: the
// default browser, or the scheme's handler), to a plain shell window
// (open_shell_window, called later from the loop) or nowhere.
// open_page_windows tells how many plain shell windows are open.
void attach_new_window_routing(ICoreWebView2* view, Win32EventLoop& loop,
                               std::function<void(const std::string& url)> open_shell_window,
                               std::function<void(const std::wstring& uri)> open_external,
                               std::function<std::size_t()> open_page_windows);

// Every permission request is answered at once, without a prompt.
void attach_permissions(ICoreWebView2* view);

// A page's window.close() closes its window the way the close button does,
// where the window may be closed by its page at all.
void attach_page_close(ICoreWebView2* view, HWND hwnd, const std::string& label);

// A save dialog: the file the user chose for a download, starting from the
// proposed path; none when the user cancels it.
using SaveDialog = std::function<std::optional<std::wstring>(HWND owner, const std::filesystem::path& proposed)>;

// The system's save dialog, owned by owner.
std::optional<std::wstring> system_save_dialog(HWND owner, const std::filesystem::path& proposed);

// A download that may start is saved where the user chooses in a save
// dialog (proposing a cleaned name); one that may not is cancelled. The
// dialog runs its own modal loop: the loop's posted closures wait for it.
void attach_downloads(ICoreWebView2* view, HWND hwnd, Win32EventLoop& loop,
                      SaveDialog choose_file = system_save_dialog);

// The box a page's alert or confirm is shown in: answers IDOK or IDCANCEL.
// It may run a modal loop of its own.
using ScriptDialogBox = std::function<int(HWND owner, const std::wstring& text, const std::wstring& title, UINT type)>;

// The system's message box.
int system_script_dialog_box(HWND owner, const std::wstring& text, const std::wstring& title, UINT type);

// alert, confirm and leave-page boxes of the exchange's pages (and the
// shell's own) are shown titled with the exchange's host, once the runtime's
// event is over (the page waits meanwhile); those of other sites' frames are
// not shown at all (answered as dismissed), nor is any prompt, which the
// shell has no box for.
void attach_script_dialogs(ICoreWebView2* view, HWND hwnd, Win32EventLoop& loop,
                           ScriptDialogBox box = system_script_dialog_box);

// zorvan: and mailto: links the runtime would hand to the desktop: a zorvan:
// link only when the window's top document, a page of ours, followed it on
// the user's gesture (decide_external_link); mail without its attachments.
void attach_external_links(ICoreWebView2* view, std::function<void(const std::wstring& uri)> open_external);

// Another server's request for a user name and password is cancelled: no
// credential box of a foreign site ever covers the terminal.
void attach_basic_authentication(ICoreWebView2* view);

// A plain shell window shows its page's title, so that several can be told apart.
void attach_page_title(ICoreWebView2* view, HWND hwnd);

// The timer a window's crash recovery sets on its window.
inline constexpr UINT_PTR CRASH_RELOAD_TIMER = 0x5a01;

// What crash recovery does to its view and window.
struct CrashActions {
  std::function<std::wstring()> current_uri;                // the page the view shows
  std::function<void(const std::wstring& html)> show_html;  // in place of the page
  std::function<void(const std::wstring& uri)> load;
  std::function<void(bool run)> reload_timer;  // starts (CRASH_RELOAD_PAUSE) or stops it
};

// A page whose process died is replaced by the crash page, and loaded again
// once after a pause unless it died soon after the last such reload. One per
// window.
class CrashRecovery {
 public:
  void set_actions(CrashActions actions) { actions_ = std::move(actions); }
  // The top document's process ended while the view showed page (none: the
  // page the view shows now).
  void on_render_process_exited(std::chrono::steady_clock::time_point now,
                                std::optional<std::wstring> page = std::nullopt);
  // The view itself was lost (its browser process ended) while it showed
  // uri, and a new one stands in its place: the same as a page's crash.
  void on_view_replaced(const std::wstring& uri, std::chrono::steady_clock::time_point now);
  // The page the view shows, or the one that died while the crash page is up.
  std::wstring page() const {
    return showing_crash_page_ || crash_page_requested_ ? failed_uri_ : actions_.current_uri();
  }
  // A navigation of the top document starts (the crash page's own included).
  void on_navigation_starting();
  // The reload timer fired.
  void on_timer(std::chrono::steady_clock::time_point now);

 private:
  void show_crash_page(std::chrono::steady_clock::time_point now);
  CrashActions actions_;
  std::wstring failed_uri_;            // the page that died; empty while none did
  bool crash_page_requested_ = false;  // the next navigation to start is the crash page's
  bool showing_crash_page_ = false;
  std::optional<std::chrono::steady_clock::time_point> last_automatic_reload_;
};

// Runs fn later from the loop, if the window and its view are still there.
using LaterForView = std::function<void(std::function<void()> fn)>;

// Connects a window's crash recovery to its view and its CRASH_RELOAD_TIMER,
// whose WM_TIMER the window forwards to recovery.on_timer. A crash is handled
// once the runtime's event is over (later): the runtime shows its own error
// page first, which the shell's crash page then replaces. The end of the
// browser process, which takes every view with it, goes to browser_exited.
void attach_crash_recovery(ICoreWebView2* view, HWND hwnd, CrashRecovery& recovery, LaterForView later,
                           std::function<void()> browser_exited);

}  // namespace zorvan
