// The platform's UTS #46 processing of a domain, as the URL Standard's
// domain to ASCII runs it: nontransitional, CheckBidi and CheckJoiners on,
// CheckHyphens and VerifyDnsLength off. One implementation per system.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zorvan::url::host {

// The ASCII form of a domain holding non-ASCII text; none when processing
// reports an error.
std::optional<std::string> uts46_to_ascii(std::string_view domain);

}  // namespace zorvan::url::host
