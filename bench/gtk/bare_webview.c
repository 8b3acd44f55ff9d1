/* A bare WebKitGTK window loading one page, the baseline for the shell's
   start-up figures: bare_webview <url> <trusted-cert.pem> */
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  gchar* pem = NULL;
  if (g_file_get_contents(argv[2], &pem, NULL, NULL)) {
    GTlsCertificate* cert = g_tls_certificate_new_from_pem(pem, -1, NULL);
    if (cert) webkit_web_context_allow_tls_certificate_for_host(context, cert, "localhost");
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
