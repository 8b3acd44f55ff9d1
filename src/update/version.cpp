/*
 * Converts versions between text and three 32-bit numbers. Parsing refuses alternative spellings,
 * so an accepted text is exactly what to_string gives back.
 */
#include "update/version.h"

#include <charconv>
#include <limits>

namespace zorvan::update {

namespace {

// One decimal part of a version, the whole of text.
bool parse_part(std::string_view text, std::uint32_t& out) {
  // Ten digits are enough for the largest 32-bit value, 4294967295, and cannot overflow the 64-bit
  // value below; 4294967296 is caught by the range check.
  if (text.empty() || text.size() > 10) return false;
  // "0" is accepted, but "01" is not.
  if (text.size() > 1 && text.front() == '0') return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return false;
  if (value > std::numeric_limits<std::uint32_t>::max()) return false;
  out = static_cast<std::uint32_t>(value);
  return true;
}

}  // namespace

Result<Version> parse_version(std::string_view text) {
  Version version;
  std::uint32_t* parts[] = {&version.major, &version.minor, &version.patch};
  std::string_view rest = text;
  for (std::size_t i = 0; i < 3; ++i) {
    const auto dot = rest.find('.');
    const bool last = i == 2;
    if (last != (dot == std::string_view::npos) || !parse_part(rest.substr(0, dot), *parts[i])) {
      return fail("\"" + std::string(text.substr(0, 40)) + "\" is not a version (MAJOR.MINOR.PATCH)");
    }
    if (!last) rest = rest.substr(dot + 1);
  }
  return version;
}

std::string to_string(const Version& version) {
  return std::to_string(version.major) + "." + std::to_string(version.minor) + "." + std::to_string(version.patch);
}

}  // namespace zorvan::update
