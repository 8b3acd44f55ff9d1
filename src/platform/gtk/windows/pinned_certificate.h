// Test builds trust one certificate for the test site's hosts. The engine
// keeps that trust in its network process alone: a network process started
// again after the one before ended (killed, or taken down with the session
// bus) has forgotten it, and every load of those hosts then fails its
// certificate check. The pin is kept with the web context, and given to the
// engine again before a page whose web process died is loaded again, and
// when a load of a pinned host fails with the pinned certificate itself; no
// other certificate and no other host gains anything.
#pragma once

#include <string>
#include <vector>

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _GTlsCertificate GTlsCertificate;

namespace zorvan {

// Trusts cert for each of hosts in context, now and whenever it is renewed.
void pin_certificate(WebKitWebContext* context, GTlsCertificate* cert, const std::vector<std::string>& hosts);

// True when context has a pinned certificate.
bool has_pinned_certificate(WebKitWebContext* context);

// When uri's host is pinned in context to a certificate that is the same as
// cert, gives the pin to the engine again and answers true.
bool renew_certificate_pin(WebKitWebContext* context, const char* uri, GTlsCertificate* cert);

// Gives context's pin, if it has one, to the engine again: before loading a
// page again after its web process died, since the network process may
// have died with it.
void renew_certificate_pin(WebKitWebContext* context);

}  // namespace zorvan
