/*
 * Turns manifest text into an UpdateManifest and converts SHA-256 digests to and from hex. Parsing
 * goes member by member and stops at the first one that is missing, of the wrong type or out of
 * range, so a caller gets either a completely filled manifest or one reason. The installer's
 * address is only required to be non-empty here; its scheme and host are judged by
 * check_update_address.
 */
#include "update/manifest.h"

#include "json_file.h"

namespace zorvan::update {

namespace {

// Uppercase letters give -1 as well, so a digest has a single accepted spelling, the one to_hex
// writes.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The member name's string value; fails when missing or of another type.
Result<std::string> string_member(const Json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end()) return fail(std::string("the update manifest has no \"") + name + "\"");
  if (!it->is_string()) return fail(std::string("the update manifest's \"") + name + "\" is not a string");
  return it->get<std::string>();
}

}  // namespace

std::string to_hex(const Sha256Digest& digest) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(digest.size() * 2);
  for (auto byte : digest) {
    hex += digits[byte >> 4];
    hex += digits[byte & 0x0f];
  }
  return hex;
}

std::optional<Sha256Digest> parse_sha256_hex(std::string_view hex) {
  Sha256Digest digest{};
  // The length is settled before the loop, which then can index 2 * i + 1 without a further bounds
  // check.
  if (hex.size() != digest.size() * 2) return std::nullopt;
  for (std::size_t i = 0; i < digest.size(); ++i) {
    const int high = hex_value(hex[2 * i]), low = hex_value(hex[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // The shift binds tighter than the or: "9f" gives 9 << 4 | 15, which is 159.
    digest[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return digest;
}

Result<UpdateManifest> parse_manifest(std::string_view text) {
  // This repeats the cap of check_update_manifest, so it also holds for a caller that parses a
  // text directly.
  if (text.size() > MAX_MANIFEST_BYTES) {
    return fail("the update manifest is " + std::to_string(text.size()) + " bytes, over the limit of " +
                std::to_string(MAX_MANIFEST_BYTES));
  }
  const auto json = parse_json_strict(text, 8);
  if (!json) return fail("the update manifest is not valid JSON");
  if (!json->is_object()) return fail("the update manifest is not a JSON object");

  UpdateManifest manifest;
  auto version = string_member(*json, "version");
  if (!version) return fail(version.error());
  auto parsed_version = parse_version(*version);
  if (!parsed_version) return fail("the update manifest's \"version\": " + parsed_version.error());
  manifest.version = *parsed_version;

  auto url = string_member(*json, "url");
  if (!url) return fail(url.error());
  if (url->empty()) return fail("the update manifest's \"url\" is empty");
  manifest.installer_url = std::move(*url);

  const auto size = json->find("size");
  if (size == json->end()) return fail("the update manifest has no \"size\"");
  // A negative number, or one with a fraction or exponent such as 1.0, is not stored as unsigned
  // and is refused, so the conversion below cannot wrap or round.
  if (!size->is_number_unsigned()) {
    return fail("the update manifest's \"size\" is not a whole number of bytes");
  }
  manifest.installer_size = size->get<std::uint64_t>();
  // The upper limit is inclusive: 2147483648 passes and 2147483649 fails.
  if (manifest.installer_size == 0 || manifest.installer_size > MAX_INSTALLER_BYTES) {
    return fail("the update manifest's \"size\" " + std::to_string(manifest.installer_size) + " is not between 1 and " +
                std::to_string(MAX_INSTALLER_BYTES));
  }

  auto sha256 = string_member(*json, "sha256");
  if (!sha256) return fail(sha256.error());
  const auto digest = parse_sha256_hex(*sha256);
  if (!digest) return fail("the update manifest's \"sha256\" is not 64 lowercase hex digits");
  manifest.installer_sha256 = *digest;
  return manifest;
}

}  // namespace zorvan::update
