// The update manifest's signature check and the installer's SHA-256 on
// Windows' own cryptography (CNG, bcrypt.dll): ECDSA over the NIST P-256
// curve with SHA-256. The formats are those of src/update/manifest.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "platform/types.h"
#include "update/acceptance.h"
#include "update/manifest.h"

namespace zorvan::win32 {

// Success when signature (raw r || s, 64 bytes) is a valid ECDSA P-256
// signature of SHA-256(bytes) under public_key (the raw point x || y, 64
// bytes); otherwise the reason, including a key CNG refuses.
Status verify_manifest_signature(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> signature,
                                 std::span<const std::uint8_t> public_key);

// verify_manifest_signature bound to one public key, for check_update_manifest.
update::SignatureVerifier manifest_signature_verifier(std::span<const std::uint8_t, update::PUBLIC_KEY_BYTES> key);

// The SHA-256 of a file's bytes, read in pieces (an installer is tens of MB).
Result<update::Sha256Digest> sha256_of_file(const std::filesystem::path& file);

}  // namespace zorvan::win32
