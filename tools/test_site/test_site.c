// zorvan-test-site: a small HTTPS site on the loopback interface, standing in
// for the exchange's web site in end-to-end tests, benchmarks and the demo.
//
//   zorvan-test-site --root DIR --cert PEM --key PEM [--port N] [--log FILE]
//
// Serves the files under DIR (a path is tried as is, as a directory with
// index.html, then with ".html" appended; any other path under
// /terminal/popout gets terminal/popout.html), plus:
//   GET  /echo-headers     the request's headers as a JSON object
//   GET  /basic-auth       401 asking for a password (realm "Zorvan Exchange login")
//   POST /report           appends {"kind":"report","t":..,"data":<body>} to the log
//   POST /push?who=NAME    queues the body for the page called NAME
//   GET  /poll?who=NAME    answers the oldest queued body for NAME, or 204
// Every other request is logged as {"kind":"hit","t":..,"method":..,"host":..,"path":..}
// with the request target's exact bytes, so a harness can see what a browser
// asked for and when. "t" is wall-clock time in milliseconds.
//
// Once listening it prints "https://localhost:PORT" on a line of its own.

#include <errno.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <libsoup/soup.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

// Every request enters through handle(), which receives the one Site that main() keeps on its
// stack and picks a branch by path and method. Each branch completes its answer before returning,
// so no request is left waiting. The log descriptor and the queues are the state that outlives a
// request; handlers run from the main loop on one thread, which is why neither is locked. main()
// must fill in the Site before it listens, and must drop the server before it frees the Site's
// members.
typedef struct {
  char* root;
  int log_fd;
  GHashTable* queues;  // who -> GQueue of GBytes
} Site;

// Seconds and nanoseconds are joined into one number: 2 s and 500000 ns give 2000.5. The clock
// follows changes to the system time, so a later record can carry a smaller value.
static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return (double)ts.tv_sec * 1000.0 + (double)ts.tv_nsec / 1e6;
}

// Appends text as JSON string content (without the quotes).
static void append_json_string(GString* out, const char* text, gsize len) {
  // The quotes are written here and after the loop, so callers add only the braces, colons and
  // commas around a string.
  g_string_append_c(out, '"');
  for (gsize i = 0; i < len; i++) {
    // Where char is signed, a byte such as 0xC3 would be negative and pass the c < 0x20 test
    // below. As unsigned it is 195 and is copied through, which keeps UTF-8 text intact.
    unsigned char c = (unsigned char)text[i];
    switch (c) {
      case '"':
        g_string_append(out, "\\\"");
        break;
      case '\\':
        g_string_append(out, "\\\\");
        break;
      case '\n':
        g_string_append(out, "\\n");
        break;
      case '\r':
        g_string_append(out, "\\r");
        break;
      case '\t':
        g_string_append(out, "\\t");
        break;
      default:
        if (c < 0x20) {
          g_string_append_printf(out, "\\u%04x", c);
        } else {
          g_string_append_c(out, (char)c);
        }
    }
  }
  g_string_append_c(out, '"');
}

// One write per line, so that a reader never sees half a line.
static void log_line(Site* site, GString* line) {
  // The newline goes into the caller's own string, so a line must be passed here once and then
  // freed.
  g_string_append_c(line, '\n');
  const char* p = line->str;
  gsize left = line->len;
  // write() may accept fewer bytes than asked, so the loop continues from where the last call
  // stopped.
  while (left > 0) {
    ssize_t n = write(site->log_fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Any error but an interrupted call abandons the rest of the line. The caller is not told
      // and still answers its request.
      return;
    }
    p += n;
    left -= (gsize)n;
  }
}

// Returns a decoded copy that the caller frees, or NULL when there is no query, it cannot be
// parsed or the name is missing. Form rules apply, so "who=a+b" gives "a b".
static char* query_value(GUri* uri, const char* name) {
  const char* query = g_uri_get_query(uri);
  if (query == NULL) return NULL;
  GHashTable* params = g_uri_parse_params(query, -1, "&", G_URI_PARAMS_WWW_FORM, NULL);
  if (params == NULL) return NULL;
  // The table owns its strings, so the value is copied before the table goes. g_strdup(NULL) is
  // NULL, which covers a missing name.
  char* value = g_strdup(g_hash_table_lookup(params, name));
  g_hash_table_unref(params);
  return value;
}

// Common end of all answers. The body is copied, so callers may free theirs on return; a NULL type
// means no body at all, as the 204 answer needs.
static void respond(SoupServerMessage* msg, guint status, const char* type, const char* body, gsize len) {
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  // Without this a browser could reuse a stored answer, and the repeat visit would never reach the
  // log.
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  if (type != NULL) {
    soup_server_message_set_response(msg, type, SOUP_MEMORY_COPY, body, len);
  }
  soup_server_message_set_status(msg, status, NULL);
}

static void respond_text(SoupServerMessage* msg, guint status, const char* text) {
  respond(msg, status, "text/plain; charset=utf-8", text, strlen(text));
}

static void add_header(const char* name, const char* value, gpointer data) {
  GString* out = data;
  // A length of 1 means that only the opening brace is there, so the first header gets no comma
  // before it.
  if (out->len > 1) g_string_append_c(out, ',');
  // Header names are case-insensitive; lowering them gives the reader one spelling to look up,
  // such as "user-agent".
  char* lower = g_ascii_strdown(name, -1);
  append_json_string(out, lower, strlen(lower));
  g_free(lower);
  g_string_append_c(out, ':');
  append_json_string(out, value, strlen(value));
}

static void handle_echo_headers(SoupServerMessage* msg) {
  GString* out = g_string_new("{");
  soup_message_headers_foreach(soup_server_message_get_request_headers(msg), add_header, out);
  g_string_append_c(out, '}');
  respond(msg, SOUP_STATUS_OK, "application/json", out->str, out->len);
  g_string_free(out, TRUE);
}

// The caller owns the returned reference: handle_report() releases it, while handle_push() passes
// it on to a queue.
static GBytes* request_body(SoupServerMessage* msg) {
  SoupMessageBody* body = soup_server_message_get_request_body(msg);
  return soup_message_body_flatten(body);
}

static void handle_report(Site* site, SoupServerMessage* msg) {
  GBytes* bytes = request_body(msg);
  gsize len = 0;
  const char* data = g_bytes_get_data(bytes, &len);
  GString* line = g_string_new(NULL);
  g_string_append_printf(line, "{\"kind\":\"report\",\"t\":%.3f,\"data\":", now_ms());
  // The pages post compact JSON; anything else is kept as a string.
  gboolean json_like = len > 0 && memchr(data, '\n', len) == NULL && (data[0] == '{' || data[0] == '[');
  // A raw newline would split the record over two log lines, so such a body takes the string
  // branch, where it is escaped. The body {"a":1} is logged as "data":{"a":1}, and the body hi as
  // "data":"hi".
  if (json_like) {
    g_string_append_len(line, data, (gssize)len);
  } else {
    append_json_string(line, len > 0 ? data : "", len);
  }
  g_string_append_c(line, '}');
  log_line(site, line);
  g_string_free(line, TRUE);
  g_bytes_unref(bytes);
  respond_text(msg, SOUP_STATUS_OK, "ok");
}

// Creates the queue on first use, by a push or a poll alike, so the result is never NULL. The
// table owns the queue and its own copy of the name, since the handlers free theirs.
static GQueue* queue_for(Site* site, const char* who) {
  GQueue* queue = g_hash_table_lookup(site->queues, who);
  if (queue == NULL) {
    queue = g_queue_new();
    g_hash_table_insert(site->queues, g_strdup(who), queue);
  }
  return queue;
}

static void handle_push(Site* site, SoupServerMessage* msg, GUri* uri) {
  char* who = query_value(uri, "who");
  if (who == NULL || *who == '\0') {
    respond_text(msg, SOUP_STATUS_BAD_REQUEST, "who?");
  } else {
    // The queue takes over the body's reference, which handle_poll() or queue_free() later
    // releases. Adding at the tail and taking from the head keeps the order of pushes.
    g_queue_push_tail(queue_for(site, who), request_body(msg));
    respond_text(msg, SOUP_STATUS_OK, "queued");
  }
  g_free(who);
}

// Answers at once and never waits for a push, so a page has to ask again after a 204. Taking a
// body removes it: two pages polling under one name share the queue, and each body reaches one of
// them. A request without a name also gets 204.
static void handle_poll(Site* site, SoupServerMessage* msg, GUri* uri) {
  char* who = query_value(uri, "who");
  GBytes* next = who != NULL ? g_queue_pop_head(queue_for(site, who)) : NULL;
  if (next == NULL) {
    respond(msg, SOUP_STATUS_NO_CONTENT, NULL, NULL, 0);
  } else {
    gsize len = 0;
    const char* data = g_bytes_get_data(next, &len);
    // An empty body that was pushed still answers 200, unlike an empty queue. Its data pointer may
    // be NULL, hence the "".
    respond(msg, SOUP_STATUS_OK, "application/json", len > 0 ? data : "", len);
    g_bytes_unref(next);
  }
  g_free(who);
}

static const char* content_type(const char* path) {
  static const struct {
    const char* ext;
    const char* type;
  } types[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
  };
  for (size_t i = 0; i < G_N_ELEMENTS(types); i++) {
    // The match is on the end of the name and is case-sensitive: "a.json" does not match ".js",
    // and "A.PNG" gets the default type.
    if (g_str_has_suffix(path, types[i].ext)) return types[i].type;
  }
  return "application/octet-stream";
}

// Returns FALSE without touching the message when there is no readable file, which lets
// handle_file() try one candidate after another.
static gboolean try_serve(Site* site, SoupServerMessage* msg, const char* relative) {
  char* file = g_build_filename(site->root, relative, NULL);
  // An empty relative path, from a request for "/", names the root itself and so ends up at its
  // index.html.
  if (g_file_test(file, G_FILE_TEST_IS_DIR)) {
    char* index = g_build_filename(file, "index.html", NULL);
    g_free(file);
    file = index;
  }
  char* contents = NULL;
  gsize len = 0;
  gboolean found = g_file_test(file, G_FILE_TEST_IS_REGULAR) && g_file_get_contents(file, &contents, &len, NULL);
  if (found) {
    // The type comes from the resolved file and not from the request, so "/" is sent as text/html.
    respond(msg, SOUP_STATUS_OK, content_type(file), contents, len);
  }
  g_free(contents);
  g_free(file);
  return found;
}

static void handle_file(Site* site, SoupServerMessage* msg, GUri* uri) {
  // Decoding comes first so that the check below sees the real characters: "/%2e%2e/x" is tested
  // as "/../x".
  char* path = g_uri_unescape_string(g_uri_get_path(uri), NULL);
  // No way out of the root: refuse undecodable paths and any ".." segment.
  if (path == NULL || path[0] != '/' || strstr(path, "/..") != NULL) {
    respond_text(msg, SOUP_STATUS_NOT_FOUND, "not found");
    g_free(path);
    return;
  }
  char* with_html = g_strconcat(path, ".html", NULL);
  // The first match wins, and path + 1 drops the leading slash. For "/terminal/popout/42" the
  // tries are terminal/popout/42, terminal/popout/42.html and then terminal/popout.html.
  gboolean served = try_serve(site, msg, path + 1) || try_serve(site, msg, with_html + 1) ||
                    (g_str_has_prefix(path, "/terminal/popout") && try_serve(site, msg, "terminal/popout.html"));
  if (!served) respond_text(msg, SOUP_STATUS_NOT_FOUND, "not found");
  g_free(with_html);
  g_free(path);
}

static void log_hit(Site* site, SoupServerMessage* msg, GUri* uri) {
  GString* line = g_string_new(NULL);
  g_string_append_printf(line, "{\"kind\":\"hit\",\"t\":%.3f,\"method\":", now_ms());
  const char* method = soup_server_message_get_method(msg);
  append_json_string(line, method, strlen(method));
  g_string_append(line, ",\"host\":");
  const char* host = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Host");
  if (host == NULL) host = "";
  append_json_string(line, host, strlen(host));
  g_string_append(line, ",\"path\":");
  const char* path = g_uri_get_path(uri);
  const char* query = g_uri_get_query(uri);
  // The URI's query excludes the "?", so it is put back here.
  char* target = query != NULL ? g_strconcat(path, "?", query, NULL) : g_strdup(path);
  append_json_string(line, target, strlen(target));
  g_free(target);
  g_string_append_c(line, '}');
  log_line(site, line);
  g_string_free(line, TRUE);
}

static void handle(SoupServer* server, SoupServerMessage* msg, const char* path, GHashTable* query, gpointer data) {
  (void)server;
  (void)query;
  Site* site = data;
  GUri* uri = soup_server_message_get_uri(msg);
  const char* method = soup_server_message_get_method(msg);
  gboolean post = strcmp(method, "POST") == 0;
  if (strcmp(path, "/poll") == 0) {
    handle_poll(site, msg, uri);
  } else if (strcmp(path, "/push") == 0 && post) {
    handle_push(site, msg, uri);
  } else if (strcmp(path, "/report") == 0 && post) {
    handle_report(site, msg);
  } else {
    // A GET of /push or /report also lands here, as those two match only POST; it is logged and
    // then looked up as a file.
    log_hit(site, msg, uri);
    if (strcmp(path, "/echo-headers") == 0) {
      handle_echo_headers(msg);
    } else if (strcmp(path, "/basic-auth") == 0) {
      // This header is what makes a browser ask for a password. Credentials are not examined, so a
      // request that carries them gets 401 again.
      soup_message_headers_replace(soup_server_message_get_response_headers(msg), "WWW-Authenticate",
                                   "Basic realm=\"Zorvan Exchange login\"");
      respond_text(msg, SOUP_STATUS_UNAUTHORIZED, "sign in");
    } else if (strcmp(method, "GET") == 0 || strcmp(method, "HEAD") == 0) {
      handle_file(site, msg, uri);
    } else {
      respond_text(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, "method not allowed");
    }
  }
}

// GLib calls this from the main loop and not in signal context, so ordinary calls are allowed
// here.
static gboolean on_signal(gpointer loop) {
  g_main_loop_quit(loop);
  return G_SOURCE_REMOVE;
}

// Run by the table for each queue when it is destroyed; it also releases bodies that no page
// collected.
static void queue_free(gpointer queue) { g_queue_free_full(queue, (GDestroyNotify)g_bytes_unref); }

static int usage(void) {
  fprintf(stderr, "usage: zorvan-test-site --root DIR --cert PEM --key PEM [--port N] [--log FILE]\n");
  return 2;
}

int main(int argc, char** argv) {
  const char *root = NULL, *cert = NULL, *key = NULL, *log_path = NULL;
  long port = 0;
  for (int i = 1; i < argc; i++) {
    const char* arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : NULL;
    // Options come strictly in pairs, so a last argument without a value, even "--help", ends in
    // the usage text.
    if (value == NULL) return usage();
    if (strcmp(arg, "--root") == 0) {
      root = value;
    } else if (strcmp(arg, "--cert") == 0) {
      cert = value;
    } else if (strcmp(arg, "--key") == 0) {
      key = value;
    } else if (strcmp(arg, "--log") == 0) {
      log_path = value;
    } else if (strcmp(arg, "--port") == 0) {
      char* end = NULL;
      port = strtol(value, &end, 10);
      // "80x" leaves end at the "x" and is refused, as is 70000. Port 0 is allowed and lets the
      // system choose a free one.
      if (*end != '\0' || port < 0 || port > 65535) return usage();
    } else {
      return usage();
    }
    i++;
  }
  if (root == NULL || cert == NULL || key == NULL) return usage();

  Site site = {.root = g_canonicalize_filename(root, NULL), .log_fd = STDOUT_FILENO};
  if (log_path != NULL) {
    // O_APPEND keeps what an existing log holds and puts every write at its current end.
    site.log_fd = open(log_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (site.log_fd < 0) {
      fprintf(stderr, "zorvan-test-site: cannot open %s: %s\n", log_path, strerror(errno));
      return 1;
    }
  }
  site.queues = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, queue_free);

  GError* error = NULL;
  GTlsCertificate* certificate = g_tls_certificate_new_from_files(cert, key, &error);
  if (certificate == NULL) {
    fprintf(stderr, "zorvan-test-site: %s\n", error->message);
    return 1;
  }
  SoupServer* server = soup_server_new("tls-certificate", certificate, NULL);
  soup_server_add_handler(server, NULL, handle, &site, NULL);
  if (!soup_server_listen_local(server, (guint)port, SOUP_SERVER_LISTEN_HTTPS, &error)) {
    fprintf(stderr, "zorvan-test-site: %s\n", error->message);
    return 1;
  }
  // With port 0 the real number is known only after listening, so it is read back from the server.
  GSList* uris = soup_server_get_uris(server);
  int bound = uris != NULL ? g_uri_get_port(uris->data) : -1;
  g_slist_free_full(uris, (GDestroyNotify)g_uri_unref);
  printf("https://localhost:%d\n", bound);
  // Output to a pipe is buffered, and a harness waiting for the address would hang without the
  // flush. It also puts this line ahead of log records when both go to standard output.
  fflush(stdout);

  GMainLoop* loop = g_main_loop_new(NULL, FALSE);
  g_unix_signal_add(SIGINT, on_signal, loop);
  g_unix_signal_add(SIGTERM, on_signal, loop);
  g_main_loop_run(loop);

  // The server goes first because its handler uses the queues and the root freed below.
  soup_server_disconnect(server);
  g_object_unref(server);
  g_object_unref(certificate);
  g_hash_table_unref(site.queues);
  g_main_loop_unref(loop);
  g_free(site.root);
  return 0;
}
