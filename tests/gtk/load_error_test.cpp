// Which failed loads of a web view get the shell's page for an unreachable
// site: failures to reach the server do; a cancelled load, a policy decision
// (a download, a link handed to the desktop) and the engine's own errors
// leave the view as the engine has it.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include "platform/gtk/browser/load_error_page.h"

namespace zorvan {
namespace {

TEST(ClassifyLoadError, ReachingTheServerFailedOrNot) {
  using F = LoadFailure;
  struct Case {
    GQuark domain;
    int code;
    F want;
  };
  const Case cases[] = {
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, F::refused},
      {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, F::timed_out},
      {G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, F::offline},
      {G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE, F::offline},
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, F::connection_lost},
      {G_IO_ERROR, G_IO_ERROR_FAILED, F::other},
      // The network layer giving up on a handshake that never ends; the
      // engine's own cancellation (a next load, a stop) is WebKit's.
      {G_IO_ERROR, G_IO_ERROR_CANCELLED, F::timed_out},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, F::host_not_found},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_TEMPORARY_FAILURE, F::host_not_found},
      // A refused certificate comes by a signal of its own; a TLS error in a
      // failed load is a connection that broke during the handshake.
      {G_TLS_ERROR, G_TLS_ERROR_NOT_TLS, F::connection_lost},
      {G_TLS_ERROR, G_TLS_ERROR_EOF, F::connection_lost},
      {G_TLS_ERROR, G_TLS_ERROR_MISC, F::connection_lost},
      {G_TLS_ERROR, G_TLS_ERROR_HANDSHAKE, F::connection_lost},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED, F::other},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_TRANSPORT, F::other},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, F::not_shown},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL, F::not_shown},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST, F::not_shown},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE, F::not_shown},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_MIME_TYPE, F::not_shown},
      {WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD, F::not_shown},
      {WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_NETWORK, F::not_shown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_load_error(c.domain, c.code), c.want) << g_quark_to_string(c.domain) << " " << c.code;
  }
}

}  // namespace
}  // namespace zorvan
