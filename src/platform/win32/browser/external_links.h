// What happens to a link of a scheme the web view does not load itself.
#pragma once

#include <string_view>

namespace zorvan {

enum class ExternalLink {
  runtime_default,  // not the shell's scheme: the runtime's own handling
  open,             // a zorvan: link the user followed in a page of ours: to the system's handler
  drop,             // any other zorvan: link: nowhere
};

// initiating_origin is the origin of the document that asked, as the runtime
// reports it (never what the page says). Only the exchange's site and the
// shell's own pages may hand a zorvan: link to the desktop, and only on the
// user's gesture: a link in another site's frame (an advert) could otherwise
// sign the shell in with someone else's code. Empty, opaque ("null") and
// unparsable origins are refused.
ExternalLink decide_external_link(std::wstring_view uri, bool user_initiated, std::string_view initiating_origin,
                                  std::string_view site_origin);

}  // namespace zorvan
