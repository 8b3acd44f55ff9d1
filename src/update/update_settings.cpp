/*
 * Turns the address and key text fixed at build time into UpdateSettings. The result has three
 * forms: an error for a malformed value, success holding nothing when a value is absent, and
 * success holding the settings.
 */
#include "update/update_settings.h"

#include "config.h"
#include "update/acceptance.h"

#ifndef ZORVAN_UPDATE_URL_TEXT
#define ZORVAN_UPDATE_URL_TEXT ""
#endif
#ifndef ZORVAN_UPDATE_PUBLIC_KEY_TEXT
#define ZORVAN_UPDATE_PUBLIC_KEY_TEXT ""
#endif

namespace zorvan::update {

namespace {

// Takes both letter cases, unlike the digest parser in manifest.cpp.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Result<std::optional<UpdateSettings>> make_update_settings(std::string_view manifest_url,
                                                           std::string_view public_key_hex, bool test_build) {
  // This comes before any validation, so one empty value means no settings and no error, even if
  // the other is malformed.
  if (manifest_url.empty() || public_key_hex.empty()) return std::optional<UpdateSettings>{};
  UpdateSettings settings;
  if (auto address = check_update_address("the update manifest's address", manifest_url, test_build); !address) {
    return fail(address.error());
  }
  settings.manifest_url = std::string(manifest_url);
  // Two digits make a byte, so the 64-byte key needs exactly 128, and the loop below stays within
  // the text.
  if (public_key_hex.size() != settings.public_key.size() * 2) {
    return fail("the update public key is not " + std::to_string(settings.public_key.size() * 2) + " hex digits");
  }
  for (std::size_t i = 0; i < settings.public_key.size(); ++i) {
    const int high = hex_digit(public_key_hex[2 * i]), low = hex_digit(public_key_hex[2 * i + 1]);
    if (high < 0 || low < 0) return fail("the update public key is not hex digits");
    settings.public_key[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return std::optional<UpdateSettings>(std::move(settings));
}

Result<std::optional<UpdateSettings>> update_settings() {
  return make_update_settings(ZORVAN_UPDATE_URL_TEXT, ZORVAN_UPDATE_PUBLIC_KEY_TEXT, is_test_build());
}

}  // namespace zorvan::update
