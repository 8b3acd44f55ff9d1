// Release versions of the shell: three dot-separated decimal numbers
// ("0.5.0"), compared number by number.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/types.h"

namespace zorvan::update {

struct Version {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;
  auto operator<=>(const Version&) const = default;
};

// Exactly "MAJOR.MINOR.PATCH": each part one or more ASCII digits, no leading
// zero (except "0" itself), each at most 2^32 - 1. No sign, space, suffix or
// pre-release tag: a text that names no version exactly is refused.
Result<Version> parse_version(std::string_view text);

std::string to_string(const Version& version);

}  // namespace zorvan::update
