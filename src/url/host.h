// Host parsing for the URL parser: domains (through UTS #46 ToASCII), IPv4,
// IPv6 and opaque hosts. Results are serialized hosts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zorvan::url::host {

// Parses input (valid UTF-8, percent-encoded bytes allowed) as a host and
// returns its serialization, or nullopt on failure. is_opaque selects the
// rules for schemes that are not special.
std::optional<std::string> parse(std::string_view input, bool is_opaque);

// Domain to ASCII with beStrict = false; nullopt on failure.
std::optional<std::string> domain_to_ascii(std::string_view domain);

}  // namespace zorvan::url::host
