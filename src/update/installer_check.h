// The check of a fetched installer against the manifest that offered it:
// its length first, then its SHA-256. An installer that fails either is
// dropped and never run.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/types.h"
#include "update/manifest.h"

namespace zorvan::update {

// Computes the SHA-256 of the fetched installer (on Windows the system's
// own, over the downloaded file); fails with the reason it could not.
using InstallerDigest = std::function<Result<Sha256Digest>()>;

// Success when size equals the manifest's size and digest's answer equals
// its SHA-256. digest is only asked when the size matches.
Status check_installer(const UpdateManifest& manifest, std::uint64_t size, const InstallerDigest& digest);

}  // namespace zorvan::update
