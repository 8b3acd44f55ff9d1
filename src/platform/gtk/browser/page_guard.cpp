#include "platform/gtk/browser/page_guard.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "browser/behaviour.h"
#include "config.h"
#include "platform/gtk/bridge/bridge_protocol.h"
#include "platform/gtk/browser/links_out.h"
#include "platform/gtk/browser/page_guard_protocol.h"

namespace zorvan {

namespace {

namespace protocol = page_guard_protocol;

constexpr char GUARD_KEY[] = "zorvan-page-guard";

// How long a click on a link, or a request for a new window, may precede the
// navigation it causes.
constexpr gint64 LINK_NOTE_LIFETIME_US = 2 * G_USEC_PER_SEC;

// One note from the web-process half: which frame, showing which document,
// asks for what.
struct Note {
  std::string kind;
  std::string origin;
  std::string detail;
  bool gesture = false;
  guint64 frame = 0;
  guint64 document = 0;
  gint64 at = 0;
};

struct Guard {
  WebKitWebView* view = nullptr;
  // The latest note about a dialog or print() and about a link click; each
  // is used by the request it announced and then gone. A dialog's note also
  // goes when the same frame and document say the call has returned, so it
  // never stands for a dialog that some other document raises later.
  std::optional<Note> dialog_note;
  std::optional<Note> link_note;
  std::optional<Note> open_note;
  std::optional<Note> download_note;
  // The user's latest input in the page, and in which of its documents.
  std::optional<Note> input_note;
  // The page's open dialog, if any.
  WebKitScriptDialog* script_dialog = nullptr;
  GtkWidget* dialog = nullptr;
  GtkWidget* entry = nullptr;
  // Authentication requests of the exchange left to the engine's own dialog.
  std::vector<WebKitAuthenticationRequest*> auth_requests;
};

Guard* guard_of(WebKitWebView* view) { return static_cast<Guard*>(g_object_get_data(G_OBJECT(view), GUARD_KEY)); }

// The exchange itself and the shell's own page.
bool admitted(const std::string& origin) { return origin == site_origin() || origin == bridge_protocol::LOCAL_ORIGIN; }

// How a dialog names the site that asks: its host, with the port if any.
std::string asker(const std::string& origin) {
  if (origin == bridge_protocol::LOCAL_ORIGIN) return std::string(PRODUCT_NAME);
  GUri* uri = g_uri_parse(origin.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr) return origin;
  std::string name = g_uri_get_host(uri) != nullptr ? g_uri_get_host(uri) : origin;
  if (g_uri_get_port(uri) != -1) name += ":" + std::to_string(g_uri_get_port(uri));
  g_uri_unref(uri);
  return name;
}

// ---------------------------------------------------------------- dialogs

// Answers the open dialog (confirmed or not) and closes its window.
void finish_dialog(Guard* guard, bool confirmed) {
  WebKitScriptDialog* script_dialog = std::exchange(guard->script_dialog, nullptr);
  GtkWidget* dialog = std::exchange(guard->dialog, nullptr);
  GtkWidget* entry = std::exchange(guard->entry, nullptr);
  if (script_dialog != nullptr) {
    switch (webkit_script_dialog_get_dialog_type(script_dialog)) {
      case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
        webkit_script_dialog_confirm_set_confirmed(script_dialog, confirmed ? TRUE : FALSE);
        break;
      case WEBKIT_SCRIPT_DIALOG_PROMPT:
        if (confirmed && entry != nullptr) {
          webkit_script_dialog_prompt_set_text(script_dialog, gtk_entry_get_text(GTK_ENTRY(entry)));
        }
        break;
      case WEBKIT_SCRIPT_DIALOG_ALERT:
        break;
    }
    webkit_script_dialog_close(script_dialog);
    webkit_script_dialog_unref(script_dialog);
  }
  if (dialog != nullptr) {
    g_signal_handlers_disconnect_by_data(dialog, guard);
    gtk_widget_destroy(dialog);
  }
}

// Closed without an answer: cancelled, except that a page whose leave-page
// question goes unanswered is left, since its window is going elsewhere.
void cancel_dialog(Guard* guard) {
  bool leave = guard->script_dialog != nullptr &&
               webkit_script_dialog_get_dialog_type(guard->script_dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM;
  finish_dialog(guard, leave);
}

void on_dialog_response(GtkDialog*, int response, gpointer data) {
  finish_dialog(static_cast<Guard*>(data), response == GTK_RESPONSE_OK);
}

void on_dialog_destroyed(GtkWidget* widget, gpointer data) {
  auto* guard = static_cast<Guard*>(data);
  if (guard->dialog != widget) return;
  guard->dialog = nullptr;
  guard->entry = nullptr;
  cancel_dialog(guard);
}

// A dialog window of its own, beside the page's window, titled with the site
// that asks.
void show_dialog(Guard* guard, WebKitScriptDialog* script_dialog, const Note& note) {
  guard->script_dialog = webkit_script_dialog_ref(script_dialog);
  const auto type = webkit_script_dialog_get_dialog_type(script_dialog);
  const bool leaving = type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM;

  GtkWidget* dialog = gtk_dialog_new();
  GtkWindow* window = GTK_WINDOW(dialog);
  gtk_window_set_title(window, (asker(note.origin) + " says").c_str());
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(guard->view));
  if (GTK_IS_WINDOW(top)) gtk_window_set_transient_for(window, GTK_WINDOW(top));
  gtk_window_set_destroy_with_parent(window, TRUE);
  gtk_window_set_resizable(window, FALSE);

  GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  gtk_container_set_border_width(GTK_CONTAINER(area), 12);
  gtk_box_set_spacing(GTK_BOX(area), 8);
  const char* text =
      leaving ? "Leave this page? Changes you made may not be saved." : webkit_script_dialog_get_message(script_dialog);
  // The title is cut short on a narrow title bar, so the text names the site too.
  GtkWidget* label = gtk_label_new(nullptr);
  gchar* markup =
      g_markup_printf_escaped("<b>%s says</b>\n\n%s", asker(note.origin).c_str(), text != nullptr ? text : "");
  gtk_label_set_markup(GTK_LABEL(label), markup);
  g_free(markup);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
  gtk_label_set_selectable(GTK_LABEL(label), TRUE);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_container_add(GTK_CONTAINER(area), label);
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    guard->entry = gtk_entry_new();
    const char* initial = webkit_script_dialog_prompt_get_default_text(script_dialog);
    gtk_entry_set_text(GTK_ENTRY(guard->entry), initial != nullptr ? initial : "");
    gtk_entry_set_activates_default(GTK_ENTRY(guard->entry), TRUE);
    gtk_container_add(GTK_CONTAINER(area), guard->entry);
  }
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), leaving ? "_Stay" : "_Cancel", GTK_RESPONSE_CANCEL);
  }
  gtk_dialog_add_button(GTK_DIALOG(dialog), leaving ? "_Leave" : "_OK", GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);

  guard->dialog = dialog;
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), guard);
  g_signal_connect(dialog, "destroy", G_CALLBACK(on_dialog_destroyed), guard);
  gtk_widget_show_all(dialog);
  gtk_window_present(window);
}

const char* note_kind(WebKitScriptDialogType type) {
  switch (type) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      return "alert";
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      return "confirm";
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      return "prompt";
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      return "beforeunload";
  }
  return "";
}

// A dialog is shown only when it was announced by a frame of the exchange or
// the shell's own page, with the same message. Anything else is answered at
// once without being shown.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* script_dialog, gpointer data) {
  auto* guard = static_cast<Guard*>(data);
  auto note = std::exchange(guard->dialog_note, std::nullopt);
  const auto type = webkit_script_dialog_get_dialog_type(script_dialog);
  const bool leaving = type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM;
  const char* message = webkit_script_dialog_get_message(script_dialog);
  bool shown = note && note->kind == note_kind(type) && admitted(note->origin) &&
               (leaving || note->detail == (message != nullptr ? message : "")) && guard->script_dialog == nullptr;
  if (shown) {
    show_dialog(guard, script_dialog, *note);
  } else if (leaving) {
    webkit_script_dialog_confirm_set_confirmed(script_dialog, TRUE);
  }
  return TRUE;
}

// ---------------------------------------------------------------- print, authentication, links

gboolean on_print(WebKitWebView*, WebKitPrintOperation*, gpointer data) {
  auto* guard = static_cast<Guard*>(data);
  auto note = std::exchange(guard->dialog_note, std::nullopt);
  bool allowed = note && note->kind == "print" && note->gesture;
  return allowed ? FALSE : TRUE;  // FALSE: the engine's print dialog opens
}

void forget_request(Guard* guard, WebKitAuthenticationRequest* request) {
  auto& requests = guard->auth_requests;
  for (auto it = requests.begin(); it != requests.end(); ++it) {
    if (*it != request) continue;
    requests.erase(it);
    g_signal_handlers_disconnect_by_data(request, guard);
    g_object_unref(request);
    return;
  }
}

void on_request_done(WebKitAuthenticationRequest* request, gpointer data) {
  forget_request(static_cast<Guard*>(data), request);
}

void on_request_authenticated(WebKitAuthenticationRequest* request, WebKitCredential*, gpointer data) {
  forget_request(static_cast<Guard*>(data), request);
}

gboolean on_authenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer data) {
  auto* guard = static_cast<Guard*>(data);
  if (webkit_authentication_request_is_for_proxy(request)) return FALSE;
  std::string origin;
  if (WebKitSecurityOrigin* asking = webkit_authentication_request_get_security_origin(request)) {
    gchar* text = webkit_security_origin_to_string(asking);
    origin = text != nullptr ? text : "";
    g_free(text);
    webkit_security_origin_unref(asking);
  }
  if (!admitted(origin)) {
    webkit_authentication_request_cancel(request);
    return TRUE;
  }
  guard->auth_requests.push_back(WEBKIT_AUTHENTICATION_REQUEST(g_object_ref(request)));
  g_signal_connect(request, "cancelled", G_CALLBACK(on_request_done), guard);
  g_signal_connect(request, "authenticated", G_CALLBACK(on_request_authenticated), guard);
  return FALSE;  // the engine's own dialog asks the user
}

bool is_mail_link(const char* uri) {
  char* scheme = uri ? g_uri_parse_scheme(uri) : nullptr;
  const bool mail = scheme && g_ascii_strcasecmp(scheme, "mailto") == 0;
  g_free(scheme);
  return mail;
}

// A navigation to a mail link is never loaded (the engine could only show
// that it cannot): the page stays. It goes to the desktop's mail program
// when the user's input just before went to the top document of a page of
// the exchange, once for that input.
void decide_mail_link(Guard* guard, WebKitNavigationAction* action, const char* uri) {
  auto input = std::exchange(guard->input_note, std::nullopt);
  MailNavigation navigation;
  navigation.user_gesture = webkit_navigation_action_is_user_gesture(action) != FALSE;
  navigation.input_in_top_document =
      input && input->detail == "top" && g_get_monotonic_time() - input->at <= LINK_NOTE_LIFETIME_US;
  navigation.top_origin = input ? std::string_view(input->origin) : std::string_view();
  if (mail_navigation_opens(site_origin(), navigation)) {
    g_app_info_launch_default_for_uri_async(desktop_address(uri).c_str(), nullptr, nullptr, nullptr, nullptr);
  }
}

// A navigation to the shell's own scheme is never loaded. It goes to the
// desktop's handler for the scheme, and from there to the running shell, only
// when it follows the user's click on that very link in a frame of the
// exchange or the shell's own page.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* guard = static_cast<Guard*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_mail_link(uri)) {
    webkit_policy_decision_ignore(decision);
    decide_mail_link(guard, action, uri);
    return TRUE;
  }
  if (!is_own_scheme(uri)) return FALSE;
  webkit_policy_decision_ignore(decision);
  auto note = std::exchange(guard->link_note, std::nullopt);
  bool clicked = note && admitted(note->origin) && note->detail == uri &&
                 g_get_monotonic_time() - note->at <= LINK_NOTE_LIFETIME_US;
  if (clicked && webkit_navigation_action_is_user_gesture(action)) {
    g_app_info_launch_default_for_uri_async(uri, nullptr, nullptr, nullptr, nullptr);
  }
  return TRUE;
}

// ---------------------------------------------------------------- notes and lifetime

gboolean on_note(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  if (g_strcmp0(webkit_user_message_get_name(message), protocol::NOTE_MESSAGE) != 0) return FALSE;
  auto* guard = static_cast<Guard*>(data);
  GVariant* params = webkit_user_message_get_parameters(message);
  if (params == nullptr || !g_variant_is_of_type(params, G_VARIANT_TYPE(protocol::NOTE_FORMAT))) return TRUE;
  const char *kind = nullptr, *origin = nullptr, *detail = nullptr;
  gboolean gesture = FALSE;
  guint64 frame = 0, document = 0;
  g_variant_get(params, "(&s&s&sbtt)", &kind, &origin, &detail, &gesture, &frame, &document);
  Note note{kind, origin, detail, gesture != FALSE, frame, document, g_get_monotonic_time()};
  if (note.kind == "done") {
    const auto& open = guard->dialog_note;
    if (open && open->frame == note.frame && open->document == note.document) guard->dialog_note.reset();
  } else if (note.kind == "link") {
    guard->link_note = std::move(note);
  } else if (note.kind == "open") {
    guard->open_note = std::move(note);
  } else if (note.kind == "download") {
    guard->download_note = std::move(note);
  } else if (note.kind == "input") {
    guard->input_note = std::move(note);
  } else {
    guard->dialog_note = std::move(note);
  }
  return TRUE;
}

void dismiss(Guard* guard) {
  cancel_dialog(guard);
  auto requests = std::exchange(guard->auth_requests, {});
  for (WebKitAuthenticationRequest* request : requests) {
    g_signal_handlers_disconnect_by_data(request, guard);
    webkit_authentication_request_cancel(request);
    g_object_unref(request);
  }
  guard->dialog_note.reset();
  guard->link_note.reset();
  guard->open_note.reset();
  guard->download_note.reset();
  guard->input_note.reset();
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_STARTED) dismiss(static_cast<Guard*>(data));
}

void on_view_gone(GtkWidget*, gpointer data) { dismiss(static_cast<Guard*>(data)); }

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  dismiss(static_cast<Guard*>(data));
}

void free_guard(gpointer data) {
  auto* guard = static_cast<Guard*>(data);
  dismiss(guard);
  delete guard;
}

}  // namespace

void guard_page(WebKitWebView* view) {
  auto* guard = new Guard;
  guard->view = view;
  g_object_set_data_full(G_OBJECT(view), GUARD_KEY, guard, free_guard);
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_note), guard);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), guard);
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), guard);
  g_signal_connect(view, "print", G_CALLBACK(on_print), guard);
  g_signal_connect(view, "authenticate", G_CALLBACK(on_authenticate), guard);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), guard);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), guard);
  g_signal_connect(view, "destroy", G_CALLBACK(on_view_gone), guard);
}

bool site_asked_to_open(WebKitWebView* view, const char* uri) {
  Guard* guard = guard_of(view);
  if (guard == nullptr || uri == nullptr) return false;
  auto note = std::exchange(guard->open_note, std::nullopt);
  return note && admitted(note->origin) && note->detail == uri &&
         g_get_monotonic_time() - note->at <= LINK_NOTE_LIFETIME_US;
}

std::string download_link_origin(WebKitWebView* view, const char* uri) {
  Guard* guard = guard_of(view);
  if (guard == nullptr || uri == nullptr) return {};
  auto note = std::exchange(guard->download_note, std::nullopt);
  bool fits = note && note->detail == uri && g_get_monotonic_time() - note->at <= LINK_NOTE_LIFETIME_US;
  return fits ? note->origin : std::string();
}

void dismiss_page_dialogs(WebKitWebView* view) {
  if (Guard* guard = guard_of(view)) dismiss(guard);
}

}  // namespace zorvan
