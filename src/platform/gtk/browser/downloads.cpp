#include "platform/gtk/browser/downloads.h"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <chrono>
#include <deque>
#include <memory>
#include <string>

#include "browser/behaviour.h"
#include "config.h"
#include "platform/gtk/browser/notifications.h"
#include "platform/gtk/browser/page_guard.h"
#include "platform/gtk/browser/user_activation.h"

namespace zorvan {

namespace {

// What a view's page did lately that may lead to a download: the
// navigations it was asked to make, with whether the user's gesture started
// each (a download carries no gesture of its own, so it takes that of the
// navigation that led to it), and the responses of its frames' loads, with
// the frame they load into. The document the main frame shows is kept as the
// engine reports it when it is committed.
struct RecentNavigations {
  struct Entry {
    std::string uri;
    bool gesture = false;
    std::chrono::steady_clock::time_point when;
  };
  struct Response {
    std::string request_uri;
    std::string response_uri;
    bool main_frame = false;
    std::string main_document;  // the main frame's document when the response came
    std::chrono::steady_clock::time_point when;
  };
  std::deque<Entry> entries;
  std::deque<Response> responses;
  std::string main_document;
};

constexpr const char* NAVIGATIONS_KEY = "zorvan-recent-navigations";
constexpr std::size_t NAVIGATIONS_KEPT = 32;
constexpr std::chrono::seconds NAVIGATION_MEMORY{30};

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto& recent = *static_cast<RecentNavigations*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    WebKitURIRequest* request = webkit_response_policy_decision_get_request(response_decision);
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
    const char* request_uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    const char* response_uri = response ? webkit_uri_response_get_uri(response) : nullptr;
    recent.responses.push_back({request_uri ? request_uri : "", response_uri ? response_uri : "",
                                webkit_response_policy_decision_is_main_frame_main_resource(response_decision) != FALSE,
                                recent.main_document, std::chrono::steady_clock::now()});
    if (recent.responses.size() > NAVIGATIONS_KEPT) recent.responses.pop_front();
    return FALSE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  recent.entries.push_back(
      {uri ? uri : "", webkit_navigation_action_is_user_gesture(action) != FALSE, std::chrono::steady_clock::now()});
  if (recent.entries.size() > NAVIGATIONS_KEPT) recent.entries.pop_front();
  return FALSE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  const char* uri = webkit_web_view_get_uri(view);
  static_cast<RecentNavigations*>(data)->main_document = uri ? uri : "";
}

RecentNavigations* recent_of(WebKitWebView* view) {
  return view == nullptr ? nullptr
                         : static_cast<RecentNavigations*>(g_object_get_data(G_OBJECT(view), NAVIGATIONS_KEY));
}

bool started_by_gesture(WebKitWebView* view, const std::string& uri) {
  auto* recent = recent_of(view);
  if (recent == nullptr) return false;
  auto now = std::chrono::steady_clock::now();
  for (auto it = recent->entries.rbegin(); it != recent->entries.rend(); ++it) {
    if (now - it->when > NAVIGATION_MEMORY) break;
    if (it->uri == uri) return it->gesture;
  }
  return false;
}

// The document a download starts in, as the engine reports it: for the load
// of a frame that turned into a download, the main frame's document when the
// main frame loads (a frame inside the page is not known, so none); for a
// link marked for download, the document that clicked it. Empty when not
// known; never the request's Referer, which speaks for whoever made the
// frame load, not for the frame.
std::string starting_document(WebKitWebView* view, const std::string& uri) {
  auto* recent = recent_of(view);
  if (recent == nullptr) return {};
  auto now = std::chrono::steady_clock::now();
  for (auto it = recent->responses.rbegin(); it != recent->responses.rend(); ++it) {
    if (now - it->when > NAVIGATION_MEMORY) break;
    if (it->request_uri == uri || it->response_uri == uri) return it->main_frame ? it->main_document : std::string();
  }
  return download_link_origin(view, uri.c_str());
}

// One download from the engine's start to its end.
struct Download {
  WebKitDownload* download = nullptr;  // owns this record
  bool refused = false;
  bool replace_asked = false;  // the chosen file existed: the dialog asked before replacing it
  bool failed = false;
  std::string final_path;
  std::string partial_path;
  // The chosen folder, held open: the partial file is removed, or renamed to
  // its final name, where that folder is now, even if it was moved meanwhile.
  int folder = -1;
  GtkFileChooserNative* chooser = nullptr;

  ~Download() {
    if (folder >= 0) ::close(folder);
    if (chooser == nullptr) return;
    g_signal_handlers_disconnect_by_data(chooser, this);
    g_object_unref(chooser);
  }
};

void notify(const std::string& title, const std::string& body) { (void)show_desktop_notification(title, body, {}); }

std::string base_name(const std::string& path) {
  gchar* name = g_path_get_basename(path.c_str());
  std::string out = name;
  g_free(name);
  return out;
}

void remove_partial(const Download& d) {
  if (d.partial_path.empty() || d.folder < 0) return;
  const std::string name = base_name(d.partial_path);
  ::unlinkat(d.folder, name.c_str(), 0);
  ::unlinkat(d.folder, (name + ".wkdownload").c_str(), 0);
}

// Puts the complete file at its chosen name. A file there is replaced only
// when the dialog asked about it; a folder never is.
bool move_into_place(const Download& d, std::string& why) {
  int result = 0;
  const std::string partial = base_name(d.partial_path), final_name = base_name(d.final_path);
  if (d.replace_asked) {
    struct stat st {};
    if (::fstatat(d.folder, final_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
      why = "a folder of that name is in the way";
      return false;
    }
    result = ::renameat(d.folder, partial.c_str(), d.folder, final_name.c_str());
  } else {
    result = ::renameat2(d.folder, partial.c_str(), d.folder, final_name.c_str(), RENAME_NOREPLACE);
    if (result != 0 && errno == EINVAL) {
      // A file system without the flag: a hard link never replaces either.
      result = ::linkat(d.folder, partial.c_str(), d.folder, final_name.c_str(), 0);
      if (result == 0) ::unlinkat(d.folder, partial.c_str(), 0);
    }
  }
  if (result != 0) {
    why = errno == EEXIST ? "a file of that name appeared meanwhile" : g_strerror(errno);
    return false;
  }
  return true;
}

// True when fewer bytes arrived than the server announced: a connection that
// broke off can end a transfer as if it were complete. Encoded bodies are
// counted after decoding, so only unencoded ones can be compared.
bool cut_short(WebKitDownload* download) {
  WebKitURIResponse* response = webkit_download_get_response(download);
  if (response == nullptr) return false;
  guint64 announced = webkit_uri_response_get_content_length(response);
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  const char* encoding = headers ? soup_message_headers_get_one(headers, "Content-Encoding") : nullptr;
  if (announced == 0 || (encoding != nullptr && g_ascii_strcasecmp(encoding, "identity") != 0)) return false;
  return webkit_download_get_received_data_length(download) < announced;
}

void on_finished(WebKitDownload* download, gpointer data) {
  auto& d = *static_cast<Download*>(data);
  if (d.failed || d.refused || d.partial_path.empty()) return;
  std::string why = "the transfer broke off";
  std::string name = base_name(d.final_path);
  if (!cut_short(download) && move_into_place(d, why)) {
    notify("Download complete", name);
  } else {
    remove_partial(d);
    notify("Download failed", name + ": " + why);
  }
}

void on_failed(WebKitDownload*, GError* error, gpointer data) {
  auto& d = *static_cast<Download*>(data);
  d.failed = true;
  remove_partial(d);
  // Refused downloads and a dialog the user cancelled end without a word.
  if (d.refused || d.partial_path.empty()) return;
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) return;
  notify("Download failed", base_name(d.final_path) + (error ? std::string(": ") + error->message : ""));
}

std::string unique_token() {
  guint32 a = g_random_int(), b = g_random_int();
  gchar* text = g_strdup_printf("%08x%08x", a, b);
  std::string out = text;
  g_free(text);
  return out;
}

void on_chosen(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto& d = *static_cast<Download*>(data);
  gchar* file = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)) : nullptr;
  if (file == nullptr) {
    webkit_download_cancel(d.download);
    return;
  }
  d.final_path = file;
  g_free(file);
  struct stat st {};
  if (::lstat(d.final_path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      d.refused = true;
      webkit_download_cancel(d.download);
      notify("Download failed", base_name(d.final_path) + ": a folder of that name is in the way");
      return;
    }
    d.replace_asked = true;
  }
  gchar* dir = g_path_get_dirname(d.final_path.c_str());
  d.folder = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d.folder < 0) {
    g_free(dir);
    d.refused = true;
    webkit_download_cancel(d.download);
    notify("Download failed", base_name(d.final_path) + ": " + g_strerror(errno));
    return;
  }
  gchar* partial = g_build_filename(dir, partial_file_name(base_name(d.final_path), unique_token()).c_str(), nullptr);
  d.partial_path = partial;
  gchar* uri = g_filename_to_uri(partial, nullptr, nullptr);
  g_free(partial);
  g_free(dir);
  if (uri == nullptr) {
    d.partial_path.clear();
    webkit_download_cancel(d.download);
    return;
  }
  webkit_download_set_allow_overwrite(d.download, FALSE);
  webkit_download_set_destination(d.download, uri);
  g_free(uri);
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto& d = *static_cast<Download*>(data);
  if (d.refused) {
    webkit_download_cancel(download);
    return TRUE;
  }
  WebKitWebView* view = webkit_download_get_web_view(download);
  GtkWidget* top = view != nullptr ? gtk_widget_get_toplevel(GTK_WIDGET(view)) : nullptr;
  GtkWindow* parent = top != nullptr && GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
  d.chooser = gtk_file_chooser_native_new("Save File", parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(d.chooser);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  gtk_file_chooser_set_current_folder(chooser, folder != nullptr ? folder : g_get_home_dir());
  gtk_file_chooser_set_current_name(chooser, download_file_name(suggested ? suggested : "").c_str());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(d.chooser), TRUE);
  g_signal_connect(d.chooser, "response", G_CALLBACK(on_chosen), &d);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(d.chooser));
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  auto* d = new Download;
  d->download = download;
  WebKitURIRequest* request = webkit_download_get_request(download);
  std::string uri = request ? webkit_uri_request_get_uri(request) : "";
  WebKitWebView* view = webkit_download_get_web_view(download);
  // The engine passes a click on to whatever the page does next (a message
  // to a frame, say), so its gesture alone could open dialog after dialog:
  // one click or key press of the user opens at most one save dialog.
  const std::string starter = starting_document(view, uri);
  const bool gesture = started_by_gesture(view, uri) && activation_unused(view, ActivationUse::download);
  d->refused = !download_may_start(site_origin(), uri, starter, gesture);
  if (!d->refused && !download_may_start(site_origin(), uri, starter, false)) {
    take_activation(view, ActivationUse::download);
  }
  // The download owns its record: it goes when the engine lets go of it.
  g_object_set_data_full(G_OBJECT(download), "zorvan-download", d,
                         [](gpointer p) { delete static_cast<Download*>(p); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), d);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), d);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), d);
}

}  // namespace

void attach_downloads(WebKitWebView* view) {
  auto* recent = new RecentNavigations;
  g_object_set_data_full(G_OBJECT(view), NAVIGATIONS_KEY, recent,
                         [](gpointer p) { delete static_cast<RecentNavigations*>(p); });
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), recent);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), recent);
  track_user_activation(view);
}

void attach_context_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace zorvan
