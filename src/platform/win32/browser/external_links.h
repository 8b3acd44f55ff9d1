// What happens to a link of a scheme the web view does not load itself.
#pragma once

#include <string_view>

namespace zorvan {

enum class ExternalLink {
  runtime_default,  // neither the shell's scheme nor mail: the runtime's own handling
  open,             // to the system's handler for its scheme (a mail link without attachments)
  drop,             // nowhere
};

// initiating_origin is the origin of the document that asked, as the runtime
// reports it (never what the page says); for a sandboxed frame that is the
// origin of the page that made it, so the origin alone cannot tell the
// exchange's page from an untrusted frame of its own (news, chat, an
// advert). from_top_document is whether the runtime attributes the request
// to the window's top document. Only the top document of a page of the
// exchange or of the shell's own pages may hand a zorvan: link to the
// desktop, and only on the user's gesture: any frame could otherwise sign the
// shell in with someone else's code. Empty, opaque ("null") and unparsable
// origins are refused. A mailto: link goes to the desktop on the user's
// gesture only, whoever asks, without its attachments (desktop_address).
ExternalLink decide_external_link(std::wstring_view uri, bool user_initiated, bool from_top_document,
                                  std::string_view initiating_origin, std::string_view site_origin);

}  // namespace zorvan
