// The update manifest: what the exchange publishes about the newest Windows
// release of the shell.
//
// The manifest is a UTF-8 JSON object of exactly these members (others are
// ignored):
//
//   {"sha256":"<64 lowercase hex digits>","size":<bytes>,
//    "url":"https://…/zorvan-exchange-0.6.0-setup.exe","version":"0.6.0"}
//
// "version" names the release (MAJOR.MINOR.PATCH), "url" where its installer
// is, "size" the installer's length in bytes and "sha256" the SHA-256 of its
// bytes. The manifest comes with a detached signature (the file
// "update.json.sig" beside "update.json"): ECDSA over the NIST P-256 curve
// with SHA-256, computed over the manifest file's bytes exactly as served,
// stored as the raw 64 bytes r || s (each a 32-byte big-endian number, no DER
// wrapping, no text encoding).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/types.h"
#include "update/version.h"

namespace zorvan::update {

// The most a manifest may hold; a longer one is dropped before anything else
// is done with it. A real manifest is about 200 bytes.
inline constexpr std::size_t MAX_MANIFEST_BYTES = 16 * 1024;
// A raw P-256 signature: r and s, 32 bytes each.
inline constexpr std::size_t SIGNATURE_BYTES = 64;
// A raw P-256 public key: the point's x and y, 32 bytes each, big-endian.
inline constexpr std::size_t PUBLIC_KEY_BYTES = 64;
// The largest installer a manifest may announce.
inline constexpr std::uint64_t MAX_INSTALLER_BYTES = std::uint64_t{1} << 31;

using Sha256Digest = std::array<std::uint8_t, 32>;

struct UpdateManifest {
  Version version;
  std::string installer_url;
  std::uint64_t installer_size = 0;
  Sha256Digest installer_sha256{};
};

// Reads a manifest's text; fails with what is wrong with it. The signature is
// not looked at here (see acceptance.h).
Result<UpdateManifest> parse_manifest(std::string_view text);

// Lowercase hexadecimal, two digits a byte.
std::string to_hex(const Sha256Digest& digest);
// Exactly 64 lowercase hex digits; none otherwise.
std::optional<Sha256Digest> parse_sha256_hex(std::string_view hex);

}  // namespace zorvan::update
