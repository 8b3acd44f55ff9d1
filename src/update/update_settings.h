// Where this build looks for updates and the key their manifest must be
// signed with, both fixed when the shell is built (ZORVAN_UPDATE_URL and
// ZORVAN_UPDATE_PUBLIC_KEY_FILE). A build without either checks nothing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/types.h"
#include "update/manifest.h"

namespace zorvan::update {

struct UpdateSettings {
  std::string manifest_url;  // the signature is at manifest_url + ".sig"
  std::array<std::uint8_t, PUBLIC_KEY_BYTES> public_key{};
};

// Checks and converts the build settings: manifest_url as check_update_address
// takes it, public_key_hex as 128 hex digits (the raw point x || y that
// scripts/make-update-key.sh writes). Either empty: none, no update checks.
Result<std::optional<UpdateSettings>> make_update_settings(std::string_view manifest_url,
                                                           std::string_view public_key_hex, bool test_build);

// This build's settings (make_update_settings over the build's values).
Result<std::optional<UpdateSettings>> update_settings();

}  // namespace zorvan::update
