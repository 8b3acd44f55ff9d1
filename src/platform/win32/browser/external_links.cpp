#include "platform/win32/browser/external_links.h"

#include <string>

#include "config.h"
#include "platform/win32/bridge/bridge_message.h"

namespace zorvan {

namespace {

// Whether uri's scheme (what precedes the first colon) is scheme, compared without case.
bool has_scheme(std::wstring_view uri, std::string_view scheme) {
  const auto colon = uri.find(L':');
  if (colon == std::wstring_view::npos || colon != scheme.size()) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    wchar_t c = uri[i];
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    if (c != static_cast<wchar_t>(scheme[i])) return false;
  }
  return true;
}

}  // namespace

ExternalLink decide_external_link(std::wstring_view uri, bool user_initiated, bool from_top_document,
                                  std::string_view initiating_origin, std::string_view site_origin) {
  if (has_scheme(uri, "mailto")) return user_initiated ? ExternalLink::open : ExternalLink::drop;
  if (!has_scheme(uri, DEEP_LINK_SCHEME)) return ExternalLink::runtime_default;
  if (!user_initiated || !from_top_document) return ExternalLink::drop;
  // The runtime reports an origin; it is compared in its serialized form.
  const std::string origin = initiating_origin.empty() ? std::string() : origin_of(initiating_origin);
  if (origin.empty() || origin == "null") return ExternalLink::drop;
  return origin == site_origin || origin == LOCAL_ORIGIN ? ExternalLink::open : ExternalLink::drop;
}

}  // namespace zorvan
