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

namespace zorvan {

namespace {

// The navigations a view was asked to make lately, with whether the user's
// gesture started each: a download carries no gesture of its own, so it
// takes that of the navigation that led to it.
struct RecentNavigations {
  struct Entry {
    std::string uri;
    bool gesture = false;
    std::chrono::steady_clock::time_point when;
  };
  std::deque<Entry> entries;
};

constexpr const char* NAVIGATIONS_KEY = "zorvan-recent-navigations";
constexpr std::size_t NAVIGATIONS_KEPT = 32;
constexpr std::chrono::seconds NAVIGATION_MEMORY{30};

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  auto& recent = *static_cast<RecentNavigations*>(data);
  recent.entries.push_back(
      {uri ? uri : "", webkit_navigation_action_is_user_gesture(action) != FALSE, std::chrono::steady_clock::now()});
  if (recent.entries.size() > NAVIGATIONS_KEPT) recent.entries.pop_front();
  return FALSE;
}

bool started_by_gesture(WebKitWebView* view, const std::string& uri) {
  if (view == nullptr) return false;
  auto* recent = static_cast<RecentNavigations*>(g_object_get_data(G_OBJECT(view), NAVIGATIONS_KEY));
  if (recent == nullptr) return false;
  auto now = std::chrono::steady_clock::now();
  for (auto it = recent->entries.rbegin(); it != recent->entries.rend(); ++it) {
    if (now - it->when > NAVIGATION_MEMORY) break;
    if (it->uri == uri) return it->gesture;
  }
  return false;
}

// One download from the engine's start to its end.
struct Download {
  WebKitDownload* download = nullptr;  // owns this record
  bool refused = false;
  bool replace_asked = false;  // the chosen file existed: the dialog asked before replacing it
  bool failed = false;
  std::string final_path;
  std::string partial_path;
  GtkFileChooserNative* chooser = nullptr;

  ~Download() {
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
  if (d.partial_path.empty()) return;
  ::unlink(d.partial_path.c_str());
  ::unlink((d.partial_path + ".wkdownload").c_str());
}

// Puts the complete file at its chosen name. A file there is replaced only
// when the dialog asked about it; a folder never is.
bool move_into_place(const Download& d, std::string& why) {
  int result = 0;
  if (d.replace_asked) {
    struct stat st {};
    if (::lstat(d.final_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      why = "a folder of that name is in the way";
      return false;
    }
    result = ::rename(d.partial_path.c_str(), d.final_path.c_str());
  } else {
    result = ::renameat2(AT_FDCWD, d.partial_path.c_str(), AT_FDCWD, d.final_path.c_str(), RENAME_NOREPLACE);
    if (result != 0 && errno == EINVAL) {
      // A file system without the flag: a hard link never replaces either.
      result = ::link(d.partial_path.c_str(), d.final_path.c_str());
      if (result == 0) ::unlink(d.partial_path.c_str());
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
  SoupMessageHeaders* headers = request ? webkit_uri_request_get_http_headers(request) : nullptr;
  const char* referrer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
  bool gesture = started_by_gesture(webkit_download_get_web_view(download), uri);
  d->refused = !download_may_start(site_origin(), uri, referrer ? referrer : "", gesture);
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
}

void attach_context_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace zorvan
