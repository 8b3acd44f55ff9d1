/*
 * Decides whether a fetched update manifest is offered, current or dropped. The text is parsed
 * only after its length, the signature's length and the signature itself have passed, so no member
 * of an unverified manifest is read. Each refusal returns at once with its reason, and no state is
 * kept between calls.
 */
#include "update/acceptance.h"

#include "url/url.h"

namespace zorvan::update {

namespace {

UpdateCheck dropped(std::string error) {
  UpdateCheck check;
  check.outcome = UpdateCheck::Outcome::dropped;
  check.error = std::move(error);
  return check;
}

bool is_loopback_host(const std::string& hostname) {
  return hostname == "127.0.0.1" || hostname == "[::1]" || hostname == "localhost";
}

}  // namespace

// allow_loopback_http relaxes only the scheme rule: an address without a host, or with a user name
// or password, is refused before the flag is looked at.
Status check_update_address(std::string_view what, std::string_view address, bool allow_loopback_http) {
  const auto url = url::parse(address);
  if (!url || !url->has_host() || url->hostname().empty()) return fail(std::string(what) + " is not a URL");
  if (!url->username().empty() || !url->password().empty()) {
    return fail(std::string(what) + " carries a user name or password");
  }
  if (url->scheme() == "https") return ok();
  if (allow_loopback_http && url->scheme() == "http" && is_loopback_host(url->hostname())) return ok();
  return fail(std::string(what) + " is not https: " + url->href());
}

UpdateCheck check_update_manifest(std::string_view manifest, std::span<const std::uint8_t> signature,
                                  const Version& running_version, const SignatureVerifier& verify,
                                  bool allow_loopback_http) {
  if (manifest.size() > MAX_MANIFEST_BYTES) {
    return dropped("the update manifest is " + std::to_string(manifest.size()) + " bytes, over the limit of " +
                   std::to_string(MAX_MANIFEST_BYTES));
  }
  if (signature.size() != SIGNATURE_BYTES) {
    return dropped("the update manifest's signature is " + std::to_string(signature.size()) + " bytes, not " +
                   std::to_string(SIGNATURE_BYTES));
  }
  // Calling an empty std::function would throw, so a missing verifier becomes an ordinary dropped
  // result.
  if (!verify) return dropped("this build has no key to verify the update manifest with");
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(manifest.data());
  if (auto verified = verify(std::span(bytes, manifest.size()), signature); !verified) {
    return dropped("the update manifest's signature does not verify: " + verified.error());
  }

  auto parsed = parse_manifest(manifest);
  if (!parsed) return dropped(parsed.error());
  // With 0.6.0 running, 0.5.9 is dropped here even though its signature verifies, 0.6.0 ends as
  // current below, and 0.6.1 goes on to the address check.
  if (parsed->version < running_version) {
    return dropped("the update manifest names " + to_string(parsed->version) + ", older than the running " +
                   to_string(running_version));
  }
  if (parsed->version == running_version) {
    UpdateCheck check;
    check.outcome = UpdateCheck::Outcome::current;
    return check;
  }
  // Only a newer version gets this far, so a manifest naming the running version counts as current
  // whatever its installer address is.
  if (auto address = check_update_address("the installer's address", parsed->installer_url, allow_loopback_http);
      !address) {
    return dropped(address.error());
  }
  UpdateCheck check;
  check.outcome = UpdateCheck::Outcome::offered;
  check.offer = std::move(*parsed);
  return check;
}

}  // namespace zorvan::update
