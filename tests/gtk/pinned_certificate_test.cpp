// A test build's pinned certificate is given to the engine again only for
// a load of a pinned host over https that failed with that very certificate:
// no other certificate, host or scheme gains the trust.
#include "platform/gtk/windows/pinned_certificate.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace zorvan {
namespace {

// Two self-signed certificates for localhost, made for this test alone.
constexpr char PINNED_PEM[] =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBfTCCASOgAwIBAgIUaoQ3zBn41svGSQgTEYuIKGN2jTgwCgYIKoZIzj0EAwIw\n"
    "FDESMBAGA1UEAwwJbG9jYWxob3N0MB4XDTI2MTIxNDE3MzAwOVoXDTM2MTIxMTE3\n"
    "MzAwOVowFDESMBAGA1UEAwwJbG9jYWxob3N0MFkwEwYHKoZIzj0CAQYIKoZIzj0D\n"
    "AQcDQgAEl6M8m/5uV0syEth1EOwFdQsFX14aKAaWATse946NiXO7LgwVSOh/K3hE\n"
    "pvU+QECDcZD10pfZdWoniU9bAyS5qaNTMFEwHQYDVR0OBBYEFEeasxHbowatvpz6\n"
    "kxUSEdsZ1aYdMB8GA1UdIwQYMBaAFEeasxHbowatvpz6kxUSEdsZ1aYdMA8GA1Ud\n"
    "EwEB/wQFMAMBAf8wCgYIKoZIzj0EAwIDSAAwRQIgImv9CyMqa3nvo0bneIba2wir\n"
    "wD4DTuGmuqL0d5sdW+oCIQCI1iyaW1mkg/e+qG/t4VL+79TnQKJx7uOSyBmAbUlK\n"
    "bQ==\n"
    "-----END CERTIFICATE-----\n";
// Has the same host name as PINNED_PEM, so when a load with it is refused, the cause can only be
// the comparison of the certificates themselves, not of their names.
constexpr char OTHER_PEM[] =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBfDCCASOgAwIBAgIUOvXgh7iCL4Y1MBWO8Z0cappNjL0wCgYIKoZIzj0EAwIw\n"
    "FDESMBAGA1UEAwwJbG9jYWxob3N0MB4XDTI2MTIxNDE3MzAwOVoXDTM2MTIxMTE3\n"
    "MzAwOVowFDESMBAGA1UEAwwJbG9jYWxob3N0MFkwEwYHKoZIzj0CAQYIKoZIzj0D\n"
    "AQcDQgAEM6Qv6rP6LWQscWCRBc85p+idFC3jkRmuekxg09yNUPASww0yDxqlePwp\n"
    "NKhrg3CoC/Mp+u7F9lJEoR4YOsDqUKNTMFEwHQYDVR0OBBYEFNZCKAZBWWeQr+iD\n"
    "v7SrNgtgwuijMB8GA1UdIwQYMBaAFNZCKAZBWWeQr+iDv7SrNgtgwuijMA8GA1Ud\n"
    "EwEB/wQFMAMBAf8wCgYIKoZIzj0EAwIDRwAwRAIgPqxtsfiGpZfKbufh1gASvQ2/\n"
    "L+x6x6yTCZdcVrXbzW4CIGg5HyFJviJJTYlqxUuSTeaNP50rtrnR1vfMlkzIeuLF\n"
    "-----END CERTIFICATE-----\n";

// Returns a new reference that the caller must release. A PEM that does not parse is recorded as a
// non-fatal failure and comes back as null, which is why the test asserts on each result before
// using it.
GTlsCertificate* certificate(const char* pem) {
  GError* error = nullptr;
  GTlsCertificate* cert = g_tls_certificate_new_from_pem(pem, -1, &error);
  EXPECT_EQ(error, nullptr) << (error != nullptr ? error->message : "");
  if (error != nullptr) g_error_free(error);
  return cert;
}

TEST(PinnedCertificate, RenewedOnlyForThePinnedCertificateAndHosts) {
  // Gives false instead of ending the process when there is no display, so the test fails with a
  // message.
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  GTlsCertificate* pinned = certificate(PINNED_PEM);
  GTlsCertificate* same = certificate(PINNED_PEM);  // another object, the same certificate
  GTlsCertificate* other = certificate(OTHER_PEM);
  ASSERT_NE(pinned, nullptr);
  ASSERT_NE(same, nullptr);
  ASSERT_NE(other, nullptr);
  // The same address and certificate are accepted further down, so this refusal shows that a later
  // true comes from pin_certificate and not from a default.
  EXPECT_FALSE(has_pinned_certificate(context));
  EXPECT_FALSE(renew_certificate_pin(context, "https://localhost:47631/terminal", pinned));

  // The hosts are given without a port: the cases below expect a match with port 47631 as well as
  // with none.
  pin_certificate(context, pinned, {"localhost", "127.0.0.1"});
  ASSERT_TRUE(has_pinned_certificate(context));
  struct Case {
    const char* uri;
    GTlsCertificate* cert;
    bool renewed;
  };
  // The refused addresses each miss by one thing: "localhost.evil.example" only starts with a
  // pinned host, "evil.example/?localhost" only has it in the query, and the http and wss ones
  // differ in the scheme alone. A prefix or substring match would let the first two through.
  const Case cases[] = {
      {"https://localhost:47631/terminal", same, true},
      {"https://127.0.0.1:47631/terminal?who=p1", same, true},
      {"https://localhost/", pinned, true},
      {"https://localhost:47631/terminal", other, false},
      {"https://exchange.zorvan.example/terminal", same, false},
      {"https://localhost.evil.example/terminal", same, false},
      {"https://evil.example/?localhost", same, false},
      {"http://localhost:47631/terminal", same, false},
      {"wss://localhost:47631/stream", same, false},
      {"not a uri", same, false},
      {"https://localhost:47631/terminal", nullptr, false},
      {nullptr, same, false},
  };
  // All cases run against one context, with the three renewals first, so the refusals also show
  // that a granted renewal does not widen the pin for what follows.
  for (const auto& c : cases) {
    EXPECT_EQ(renew_certificate_pin(context, c.uri, c.cert), c.renewed) << (c.uri != nullptr ? c.uri : "(none)");
  }

  // The case table holds plain pointers to these objects, so the references go only after the
  // loop.
  g_object_unref(other);
  g_object_unref(same);
  g_object_unref(pinned);
  g_object_unref(context);
}

}  // namespace
}  // namespace zorvan
