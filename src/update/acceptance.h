// Which update manifest the shell accepts. Only a manifest whose signature
// verifies with the key built into the shell, that names a version newer than
// the running one and an installer at an https address, is offered; anything
// else is dropped with the reason, nothing is fetched or run, and the next
// check tries again.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/types.h"
#include "update/manifest.h"
#include "update/version.h"

namespace zorvan::update {

// Checks a detached signature over bytes with the shell's public key: success
// when it verifies, else the reason. On Windows this is the system's ECDSA
// P-256 (platform/win32/update/manifest_signature.h).
using SignatureVerifier =
    std::function<Status(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> signature)>;

// What one look at the manifest came to.
struct UpdateCheck {
  enum class Outcome {
    current,  // the manifest is good and names the running version: nothing to do
    offered,  // a newer release: fetch the installer, then check it (installer_check.h)
    dropped,  // unusable; error says why
  };
  Outcome outcome = Outcome::dropped;
  std::optional<UpdateManifest> offer;  // set when offered
  std::string error;                    // set when dropped
};

// Where the manifest and an installer may come from: https, or, when
// allow_loopback_http (test builds only), http to a loopback host (127.0.0.1,
// [::1], localhost). No user name or password in the address. what names the
// address in the error text ("the installer's address").
Status check_update_address(std::string_view what, std::string_view address, bool allow_loopback_http);

// The decision over a fetched manifest and its signature, in this order: the
// size cap, the signature's length, the signature, the manifest's content,
// the version against running_version, the installer's address.
UpdateCheck check_update_manifest(std::string_view manifest, std::span<const std::uint8_t> signature,
                                  const Version& running_version, const SignatureVerifier& verify,
                                  bool allow_loopback_http);

}  // namespace zorvan::update
