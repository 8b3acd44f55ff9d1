#include "platform/win32/browser/external_links.h"

#include <string>

#include "config.h"

namespace zorvan {

ExternalLink decide_external_link(std::wstring_view uri, bool user_initiated) {
  // The scheme is what precedes the first colon, compared without case.
  const auto colon = uri.find(L':');
  if (colon == std::wstring_view::npos || colon != DEEP_LINK_SCHEME.size()) return ExternalLink::runtime_default;
  for (std::size_t i = 0; i < colon; ++i) {
    wchar_t c = uri[i];
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    if (c != static_cast<wchar_t>(DEEP_LINK_SCHEME[i])) return ExternalLink::runtime_default;
  }
  return user_initiated ? ExternalLink::open : ExternalLink::drop;
}

}  // namespace zorvan
