#include "platform/win32/browser/external_links.h"

#include <string>

#include "config.h"
#include "platform/win32/bridge/bridge_message.h"

namespace zorvan {

ExternalLink decide_external_link(std::wstring_view uri, bool user_initiated, std::string_view initiating_origin,
                                  std::string_view site_origin) {
  // The scheme is what precedes the first colon, compared without case.
  const auto colon = uri.find(L':');
  if (colon == std::wstring_view::npos || colon != DEEP_LINK_SCHEME.size()) return ExternalLink::runtime_default;
  for (std::size_t i = 0; i < colon; ++i) {
    wchar_t c = uri[i];
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    if (c != static_cast<wchar_t>(DEEP_LINK_SCHEME[i])) return ExternalLink::runtime_default;
  }
  if (!user_initiated) return ExternalLink::drop;
  // The runtime reports an origin; it is compared in its serialized form.
  const std::string origin = initiating_origin.empty() ? std::string() : origin_of(initiating_origin);
  if (origin.empty() || origin == "null") return ExternalLink::drop;
  return origin == site_origin || origin == LOCAL_ORIGIN ? ExternalLink::open : ExternalLink::drop;
}

}  // namespace zorvan
