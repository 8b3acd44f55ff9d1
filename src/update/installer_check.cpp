/*
 * Compares a fetched installer with its manifest, taking the cheap length comparison first so that
 * a wrong size never costs a hash over the file.
 */
#include "update/installer_check.h"

namespace zorvan::update {

Status check_installer(const UpdateManifest& manifest, std::uint64_t size, const InstallerDigest& digest) {
  if (size != manifest.installer_size) {
    return fail("the installer is " + std::to_string(size) + " bytes, the update manifest says " +
                std::to_string(manifest.installer_size));
  }
  // An empty callback is reported as a failure, because calling it would throw.
  if (!digest) return fail("the installer's SHA-256 cannot be computed");
  const auto actual = digest();
  if (!actual) return fail("the installer's SHA-256 cannot be computed: " + actual.error());
  if (*actual != manifest.installer_sha256) {
    return fail("the installer's SHA-256 is " + to_hex(*actual) + ", the update manifest says " +
                to_hex(manifest.installer_sha256));
  }
  return ok();
}

}  // namespace zorvan::update
