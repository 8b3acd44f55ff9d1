// What a window of the shell does as a desktop browser window: where links
// that ask for a new window go, which permissions pages get, when a page
// whose process died is reloaded, what window.close() may close and which
// downloads may start. Pure decisions, shared by every backend; the backends
// wire them to their engine's signals.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/types.h"

namespace zorvan {

// ---- new windows (target=_blank, window.open) ------------------------------

enum class NewWindowRoute {
  refuse,           // nothing opens
  default_browser,  // the user's default browser (or the scheme's desktop handler)
  shell_window,     // a plain window of the shell, neither "main" nor a pop-out
};

// Where a page's request to open url in a new window goes. Without the
// user's gesture nothing opens. Pages of site_origin open in a plain shell
// window sharing the profile; http(s) pages of other sites and mailto: links
// go to the desktop. Everything else (about:blank, data:, blob:, javascript:,
// file:, the shell's own scheme, unparsable text) is refused.
NewWindowRoute route_new_window(std::string_view site_origin, std::string_view url, bool user_gesture);

// At most this many plain shell windows ("page-N") are open at once.
inline constexpr std::size_t MAX_PAGE_WINDOWS = 8;

// What a backend knows about a request to open a new window.
struct NewWindowRequest {
  std::string_view url;
  // The engine says the request follows the user's activation.
  bool user_gesture = false;
  // No new window or desktop launch was routed since the user's last click
  // or key press in the window the request comes from.
  bool activation_unused = false;
  // The document that asks is a page of the site, as the engine reports it.
  bool from_site_frame = false;
  // How many plain shell windows are open now.
  std::size_t open_page_windows = 0;
};

// As above, and: one click or key press routes at most one window or launch;
// a page of the site opens in a shell window only when a page of the site
// asks (any other frame's request for it goes to the default browser), and
// only while fewer than MAX_PAGE_WINDOWS plain windows are open.
NewWindowRoute route_new_window(std::string_view site_origin, const NewWindowRequest& request);

// The address handed to the desktop for url: a mailto: link without its
// "attach" and "attachment" fields (a page must not make the mail program
// attach the user's files); any other address unchanged.
std::string desktop_address(std::string_view url);

// What a backend knows about a window's navigation to a mailto: address
// (not a new window).
struct MailNavigation {
  // The engine says the navigation follows the user's activation.
  bool user_gesture = false;
  // The user's latest click, key press or touch in the window went to its top
  // document, in the last moments, and no mail link was handed out for it.
  bool input_in_top_document = false;
  // The origin of that top document, as the engine reports it.
  std::string_view top_origin;
};

// Whether a mailto: navigation goes to the desktop's mail program (through
// desktop_address). The window never loads it: its page stays either way.
// Only the user's gesture in the top document of a page of site_origin hands
// it out; a frame of any other origin (whatever the top page is), or a page
// of another origin in the window, hands out nothing.
bool mail_navigation_opens(std::string_view site_origin, const MailNavigation& navigation);

// "page-" and a number unique in this run: never "main", never a pop-out,
// so the command surface refuses pages in it.
std::string next_page_window_label();

// Whether label is one that next_page_window_label() makes.
bool is_page_window_label(std::string_view label);

// The options of a plain shell window showing url.
WindowOptions page_window_options(std::string label, std::string url);

// ---- permissions ------------------------------------------------------------

enum class PermissionKind { notifications, other };

// Notifications are granted to pages of site_origin only; every other
// permission (camera, microphone, location, clipboard read, pointer lock, …)
// is denied to everyone, without a prompt.
bool permission_granted(std::string_view site_origin, PermissionKind kind, std::string_view requesting_origin);

// ---- a page's process died -------------------------------------------------

// How long a page must have run since the last automatic reload before a new
// crash earns another one; a page that dies sooner keeps the crash page
// until the user asks for a reload.
inline constexpr std::chrono::seconds CRASH_STABLE_TIME{60};
// The pause between the crash page and the automatic reload.
inline constexpr std::chrono::milliseconds CRASH_RELOAD_PAUSE{2000};

// True when a crash now should be followed by one automatic reload, given
// the time of the last automatic reload of the same view (none: never).
bool reload_after_crash(std::optional<std::chrono::steady_clock::time_point> last_automatic_reload,
                        std::chrono::steady_clock::time_point now);

// The crash page: the product's name, the host of the page that stopped
// (url's; a foreign site's own when it was one), that its windows come back, when it reloads by itself
// (reload_in; none: it does not, and says so) and a Reload button that loads
// url again. url is escaped for HTML.
std::string crash_page_html(std::string_view url, std::optional<std::chrono::milliseconds> reload_in);

// ---- window.close() -----------------------------------------------------------

// True when a page's window.close() closes the window holding it, as if the
// user had closed it (a pop-out's record goes with it). The main window stays.
bool page_may_close_window(std::string_view label);

// ---- downloads ----------------------------------------------------------------

// Whether a download may start at all (it then still needs the user's choice
// in the save dialog). With the user's gesture it may. Without one, only when
// the document that started it is a page of site_origin: the origin inside
// a blob: URL, else starter, the address or origin of the document the
// download starts in as the backend's engine reports it (empty when it is
// not known). A frame of another origin, or one that cannot be told, needs
// the user's gesture.
bool download_may_start(std::string_view site_origin, std::string_view request_url, std::string_view starter,
                        bool user_gesture);

// A file name for the save dialog from the server's suggestion: its last path
// component, without control characters and leading dots or spaces, at most
// 200 bytes (cut on a character boundary); "download" when nothing is left.
std::string download_file_name(std::string_view suggested);

// The hidden name a download is written under until it is complete, beside
// the chosen file: "." + name (cut to 200 bytes) + "." + unique + ".part".
std::string partial_file_name(std::string_view name, std::string_view unique);

}  // namespace zorvan
