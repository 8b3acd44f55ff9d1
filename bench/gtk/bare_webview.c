/* A bare WebKitGTK program, the baseline for the shell's figures:

     bare_webview <origin> <trusted-cert.pem> related|unrelated [restore N]

   It opens <origin>/terminal in a 1440 x 900 window. Its pages reach it
   through the engine's own script message with reply ("floor"): the string
   "icon" is answered "light" with no other work, the floor of a bridge call;
   {open: path} opens <origin><path> in a new 520 x 380 window titled "Pop"
   and answers null. New views are related to the first one (one web
   process) or not (a web process each). "restore N" opens N such windows
   at start, as the shell re-opens remembered pop-outs. */
#include <string.h>
#include <webkit2/webkit2.h>

static WebKitWebContext* context;
static WebKitUserContentManager* content;
static WebKitWebView* first;
static gboolean related;
static const char* origin;

static void open_window(const char* path, int width, int height, const char* title) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  GtkWidget* view = first != NULL && related
                        ? webkit_web_view_new_with_related_view(first)
                        : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                  "user-content-manager", content, NULL));
  if (first == NULL) {
    first = WEBKIT_WEB_VIEW(view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  }
  gtk_container_add(GTK_CONTAINER(window), view);
  char* url = g_strconcat(origin, path, NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
  g_free(url);
  gtk_widget_show_all(window);
}

static gboolean on_floor(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                         gpointer data) {
  (void)manager;
  (void)data;
  JSCContext* js = jsc_value_get_context(value);
  JSCValue* answer = NULL;
  if (jsc_value_is_string(value)) {
    answer = jsc_value_new_string(js, "light");
  } else {
    JSCValue* path = jsc_value_object_get_property(value, "open");
    char* text = jsc_value_to_string(path);
    open_window(text, 520, 380, "Pop");
    g_free(text);
    g_object_unref(path);
    answer = jsc_value_new_null(js);
  }
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

int main(int argc, char** argv) {
  if (argc != 4 && argc != 6) return 2;
  gtk_init(&argc, &argv);
  origin = argv[1];
  related = strcmp(argv[3], "related") == 0;
  int restore = argc == 6 ? atoi(argv[5]) : 0;
  context = webkit_web_context_get_default();
  gchar* pem = NULL;
  if (g_file_get_contents(argv[2], &pem, NULL, NULL)) {
    GTlsCertificate* cert = g_tls_certificate_new_from_pem(pem, -1, NULL);
    if (cert) webkit_web_context_allow_tls_certificate_for_host(context, cert, "localhost");
  }
  content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "floor", NULL);
  g_signal_connect(content, "script-message-with-reply-received::floor", G_CALLBACK(on_floor), NULL);
  open_window("/terminal", 1440, 900, "bare");
  for (int i = 0; i < restore; ++i) {
    char path[64];
    g_snprintf(path, sizeof path, "/terminal/popout?who=r%d", i);
    open_window(path, 520, 380, "Pop");
  }
  gtk_main();
  return 0;
}
