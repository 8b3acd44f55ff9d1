#include "platform/gtk/browser/site_check.h"

#include <gio/gio.h>

#include <map>
#include <string>
#include <vector>

#include "browser/load_failure.h"
#include "config.h"

namespace zorvan {

namespace {

// One connection attempt at a time, to the exchange's host and port; a
// connection that is made is closed at once.
constexpr guint CONNECT_TIMEOUT_SECONDS = 5;

struct SiteCheck {
  std::map<const void*, std::function<void(bool)>> watchers;
  guint timer = 0;
  GCancellable* in_flight = nullptr;  // the attempt under way, if any

  void stop() {
    if (timer != 0) g_source_remove(timer);
    timer = 0;
    if (in_flight != nullptr) {
      g_cancellable_cancel(in_flight);
      g_object_unref(in_flight);
      in_flight = nullptr;
    }
  }
};

SiteCheck& check() {
  static SiteCheck c;
  return c;
}

void tell(bool answered) {
  // A watcher may stop watching (or another start) while it is told.
  std::vector<const void*> who;
  for (const auto& [w, fn] : check().watchers) who.push_back(w);
  for (const void* w : who) {
    auto it = check().watchers.find(w);
    if (it == check().watchers.end()) continue;
    auto on_result = it->second;
    on_result(answered);
  }
}

void on_connected(GObject* source, GAsyncResult* result, gpointer data) {
  auto* cancellable = static_cast<GCancellable*>(data);
  GError* error = nullptr;
  GSocketConnection* connection = g_socket_client_connect_to_uri_finish(G_SOCKET_CLIENT(source), result, &error);
  const bool cancelled = g_cancellable_is_cancelled(cancellable);
  g_object_unref(cancellable);  // the reference this attempt held
  if (connection != nullptr) {
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    g_object_unref(connection);
  }
  if (error != nullptr) g_error_free(error);
  g_object_unref(source);
  // Stopped while under way: nobody is told, and the next attempt is another's.
  if (cancelled) return;
  SiteCheck& c = check();
  if (c.in_flight == cancellable) {
    g_object_unref(c.in_flight);
    c.in_flight = nullptr;
  }
  tell(connection != nullptr);
}

gboolean on_tick(gpointer) {
  SiteCheck& c = check();
  if (c.in_flight != nullptr) return G_SOURCE_CONTINUE;  // the last one has not ended yet
  GSocketClient* client = g_socket_client_new();
  g_socket_client_set_timeout(client, CONNECT_TIMEOUT_SECONDS);
  c.in_flight = g_cancellable_new();
  g_object_ref(c.in_flight);  // held by the attempt until it ends
  g_socket_client_connect_to_uri_async(client, std::string(site_origin()).c_str(), 443, c.in_flight, on_connected,
                                       c.in_flight);
  return G_SOURCE_CONTINUE;
}

}  // namespace

void watch_site(const void* who, std::function<void(bool answered)> on_result) {
  SiteCheck& c = check();
  c.watchers[who] = std::move(on_result);
  if (c.timer == 0) {
    c.timer = g_timeout_add_seconds(static_cast<guint>(SITE_CHECK_INTERVAL.count()), on_tick, nullptr);
  }
}

void unwatch_site(const void* who) {
  SiteCheck& c = check();
  c.watchers.erase(who);
  if (c.watchers.empty()) c.stop();
}

}  // namespace zorvan
