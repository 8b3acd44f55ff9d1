/*
 * Ties a certificate and its hosts to a web context and passes them to WebKit, once when pinned
 * and again at each renewal. The Pin hangs on the context as GObject data, so the functions here
 * need only the context to find it.
 */
#include "platform/gtk/windows/pinned_certificate.h"

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <algorithm>

namespace zorvan {

namespace {

constexpr const char* PIN_KEY = "zorvan-pinned-certificate";

struct Pin {
  GTlsCertificate* cert = nullptr;
  std::vector<std::string> hosts;

  ~Pin() {
    if (cert != nullptr) g_object_unref(cert);
  }
};

Pin* pin_of(WebKitWebContext* context) {
  return context != nullptr ? static_cast<Pin*>(g_object_get_data(G_OBJECT(context), PIN_KEY)) : nullptr;
}

void give_to_engine(WebKitWebContext* context, const Pin& pin) {
  for (const auto& host : pin.hosts) webkit_web_context_allow_tls_certificate_for_host(context, pin.cert, host.c_str());
}

}  // namespace

void pin_certificate(WebKitWebContext* context, GTlsCertificate* cert, const std::vector<std::string>& hosts) {
  auto* pin = new Pin{G_TLS_CERTIFICATE(g_object_ref(cert)), hosts};
  // The context owns the Pin from here: the deleter runs when the context is finalized or when
  // another pin takes the same key.
  g_object_set_data_full(G_OBJECT(context), PIN_KEY, pin, [](gpointer p) { delete static_cast<Pin*>(p); });
  give_to_engine(context, *pin);
}

bool has_pinned_certificate(WebKitWebContext* context) { return pin_of(context) != nullptr; }

bool renew_certificate_pin(WebKitWebContext* context, const char* uri, GTlsCertificate* cert) {
  Pin* pin = pin_of(context);
  // Without this comparison, a failed load showing some other certificate would count as renewed.
  if (pin == nullptr || uri == nullptr || cert == nullptr || !g_tls_certificate_is_same(pin->cert, cert)) return false;
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return false;
  const char* host = g_uri_get_host(parsed);
  bool pinned = g_strcmp0(g_uri_get_scheme(parsed), "https") == 0 && host != nullptr &&
                std::ranges::find(pin->hosts, std::string(host)) != pin->hosts.end();
  // host points into parsed, so the lookup has to be finished before this.
  g_uri_unref(parsed);
  if (pinned) give_to_engine(context, *pin);
  return pinned;
}

void renew_certificate_pin(WebKitWebContext* context) {
  if (Pin* pin = pin_of(context)) give_to_engine(context, *pin);
}

}  // namespace zorvan
