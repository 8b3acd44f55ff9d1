// The acceptance decision over a fetched manifest and its signature.
#include "update/acceptance.h"

#include <gtest/gtest.h>

#include <string>

#include "signed_manifest.h"

namespace zorvan::update {
namespace {

using testing::stand_in_sign;
using testing::stand_in_verifier;
using Outcome = UpdateCheck::Outcome;

// The running version handed to each check in this file. Against 0.5.0 a manifest naming 0.6.0 is
// offered, one naming 0.5.0 is current, and one naming 0.4.9 is dropped with an error.
constexpr Version RUNNING{0, 5, 0};
// Has the accepted digest form, 64 lowercase hex digits, so a case that keeps this default can't
// be dropped because of its digest.
const std::string DIGEST(64, 'a');

// A manifest with the given version, address and size, members in byte order.
std::string manifest(std::string_view version, std::string_view url = "https://exchange.zorvan.example/setup.exe",
                     std::string_view size = "1234", std::string_view sha256 = DIGEST) {
  // The parts are pasted in without any JSON escaping, so an argument holding a quote or backslash
  // would change the structure. The size goes in unquoted, which lets the cases below write "-1",
  // "1.5" or "0" and get a JSON number instead of a string.
  return R"({"sha256":")" + std::string(sha256) + R"(","size":)" + std::string(size) + R"(,"url":")" +
         std::string(url) + R"(","version":")" + std::string(version) + R"("})";
}

// What happens to the signature before the check: other_key signs with a key the verifier does not
// use, none empties the signature, truncated cuts 64 bytes to 63, and no_verifier keeps a good
// signature but passes a default-constructed verifier.
enum class Signing { good, other_key, none, truncated, no_verifier };

// One row of the table below. Rows are filled by position, so a new field belongs at the end with
// a default; put in the middle, it would shift the values of existing rows. The defaults describe
// a well-signed manifest that is dropped.
struct Case {
  const char* name;
  std::string signed_bytes;  // what the signature is made over
  Signing signing = Signing::good;
  Outcome outcome = Outcome::dropped;
  // Searched for as a substring. An empty part is found in any text, so a dropped row that leaves
  // it empty checks the outcome but not the reason.
  const char* error_part = "";  // dropped: a part of the error text
  // Empty means that the signed bytes are served, so this field can't express serving an empty
  // manifest.
  std::string served = "";      // the bytes served, when not the signed ones (tampering)
  bool loopback_http = false;   // a test build
};

TEST(UpdateAcceptance, TakesOnlySignedNewerHttpsManifests) {
  const std::string good = manifest("0.6.0");
  // Trailing spaces are legal JSON, so this is still a well-formed manifest of a newer version,
  // and its length is the only reason left to drop it.
  const std::string huge = manifest("0.6.0") + std::string(MAX_MANIFEST_BYTES, ' ');
  // Each refused row should have a single defect, so that its error text names the rule under
  // test. The tampered rows serve manifests that would be offered if properly signed: 9.0.0 is
  // newer than 0.5.0, and a final newline leaves the JSON valid, so only the signature can stop
  // them. 0.10.0 must be offered although "0.10.0" sorts before "0.5.0" as text.
  const Case cases[] = {
      {"a good manifest of a newer version", good, Signing::good, Outcome::offered},
      {"a newer minor version compared as a number", manifest("0.10.0"), Signing::good, Outcome::offered},
      {"a newer major version", manifest("1.0.0"), Signing::good, Outcome::offered},
      {"the running version", manifest("0.5.0"), Signing::good, Outcome::current},
      {"an older version", manifest("0.4.9"), Signing::good, Outcome::dropped,
       "names 0.4.9, older than the running 0.5.0"},
      {"an older patch number compared as a number", manifest("0.4.10"), Signing::good, Outcome::dropped, "older"},
      {"no signature", good, Signing::none, Outcome::dropped, "signature is 0 bytes, not 64"},
      {"a cut signature", good, Signing::truncated, Outcome::dropped, "signature is 63 bytes, not 64"},
      {"a signature by another key", good, Signing::other_key, Outcome::dropped, "signature does not verify"},
      {"no key to verify with", good, Signing::no_verifier, Outcome::dropped, "no key"},
      {"a tampered version", good, Signing::good, Outcome::dropped, "signature does not verify", manifest("9.0.0")},
      {"a tampered address", good, Signing::good, Outcome::dropped, "signature does not verify",
       manifest("0.6.0", "https://elsewhere.example/setup.exe")},
      {"a tampered size", good, Signing::good, Outcome::dropped, "signature does not verify",
       manifest("0.6.0", "https://exchange.zorvan.example/setup.exe", "1235")},
      {"a byte added at the end", good, Signing::good, Outcome::dropped, "signature does not verify", good + "\n"},
      {"an http installer", manifest("0.6.0", "http://exchange.zorvan.example/setup.exe"), Signing::good,
       Outcome::dropped, "not https: http://exchange.zorvan.example/setup.exe"},
      {"an http loopback installer in a release build", manifest("0.6.0", "http://127.0.0.1:8443/setup.exe"),
       Signing::good, Outcome::dropped, "not https"},
      {"an http loopback installer in a test build", manifest("0.6.0", "http://127.0.0.1:8443/setup.exe"),
       Signing::good, Outcome::offered, "", "", true},
      {"an http installer elsewhere in a test build", manifest("0.6.0", "http://exchange.zorvan.example/s.exe"),
       Signing::good, Outcome::dropped, "not https", "", true},
      {"an installer address with a password", manifest("0.6.0", "https://u:p@exchange.zorvan.example/s.exe"),
       Signing::good, Outcome::dropped, "user name or password"},
      {"an installer address that is no URL", manifest("0.6.0", "setup.exe"), Signing::good, Outcome::dropped,
       "not a URL"},
      {"malformed JSON", R"({"version":"0.6.0",)", Signing::good, Outcome::dropped, "not valid JSON"},
      {"JSON that is no object", R"(["0.6.0"])", Signing::good, Outcome::dropped, "not a JSON object"},
      {"a manifest over the size cap", huge, Signing::good, Outcome::dropped, "over the limit of 16384"},
      {"no version", R"({"sha256":")" + DIGEST + R"(","size":1,"url":"https://a.example/s.exe"})", Signing::good,
       Outcome::dropped, "no \"version\""},
      {"a version of two parts", manifest("0.6"), Signing::good, Outcome::dropped, "not a version"},
      {"a version as a number", R"({"sha256":")" + DIGEST + R"(","size":1,"url":"https://a.example/s","version":6})",
       Signing::good, Outcome::dropped, "\"version\" is not a string"},
      {"no size", R"({"sha256":")" + DIGEST + R"(","url":"https://a.example/s","version":"0.6.0"})", Signing::good,
       Outcome::dropped, "no \"size\""},
      {"a negative size", manifest("0.6.0", "https://a.example/s", "-1"), Signing::good, Outcome::dropped,
       "not a whole number"},
      {"a fractional size", manifest("0.6.0", "https://a.example/s", "1.5"), Signing::good, Outcome::dropped,
       "not a whole number"},
      {"a zero size", manifest("0.6.0", "https://a.example/s", "0"), Signing::good, Outcome::dropped,
       "not between 1 and"},
      {"a short digest", manifest("0.6.0", "https://a.example/s", "1", std::string(63, 'a')), Signing::good,
       Outcome::dropped, "64 lowercase hex digits"},
      {"an uppercase digest", manifest("0.6.0", "https://a.example/s", "1", std::string(64, 'A')), Signing::good,
       Outcome::dropped, "64 lowercase hex digits"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made over the signed bytes even when the row serves others; that difference is what the
    // tampering rows rely on. The key 0x5eed is the default that stand_in_verifier also uses, so
    // 0xbad gives a tag of the right length that does not match.
    auto signature = stand_in_sign(c.signed_bytes, c.signing == Signing::other_key ? 0xbad : 0x5eed);
    if (c.signing == Signing::none) signature.clear();
    // The tag has 64 bytes here, because a row can't be both none and truncated, so there is
    // always a byte to remove.
    if (c.signing == Signing::truncated) signature.pop_back();
    const auto verify = c.signing == Signing::no_verifier ? SignatureVerifier{} : stand_in_verifier();
    // Both branches are const strings inside the row, so the reference binds to one of them
    // without a copy and stays valid for the whole iteration.
    const std::string& served = c.served.empty() ? c.signed_bytes : c.served;

    const auto check = check_update_manifest(served, signature, RUNNING, verify, c.loopback_http);
    EXPECT_EQ(check.outcome, c.outcome) << check.error;
    // An offer must be present for the offered outcome and absent for both others, so a caller
    // can't pick up an installer from a dropped or current manifest.
    EXPECT_EQ(check.offer.has_value(), c.outcome == Outcome::offered);
    if (c.outcome == Outcome::dropped) {
      EXPECT_NE(check.error.find(c.error_part), std::string::npos) << check.error;
    } else {
      // Reached for current as well as offered: having nothing newer to install is not an error.
      EXPECT_EQ(check.error, "");
    }
  }
}

TEST(UpdateAcceptance, AnOfferCarriesTheManifestsInstaller) {
  // The digest text is 4 + 60 = 64 digits, which decode to 32 bytes: 0x00, 0xff, then thirty times
  // 0x77. The two unlike bytes at the front would expose swapped byte order or swapped digits.
  const std::string text = manifest("0.6.2", "https://exchange.zorvan.example/desktop/windows/setup-0.6.2.exe",
                                    "987654321", "00ff" + std::string(60, '7'));
  const auto check = check_update_manifest(text, stand_in_sign(text), RUNNING, stand_in_verifier(), false);
  // Must be an ASSERT, since the next line dereferences the optional offer, which is empty for the
  // other outcomes.
  ASSERT_EQ(check.outcome, Outcome::offered) << check.error;
  const auto& offer = *check.offer;
  // The extra parentheses keep the macro from reading the commas inside the braces as separators
  // between its arguments.
  EXPECT_EQ(offer.version, (Version{0, 6, 2}));
  EXPECT_EQ(offer.installer_url, "https://exchange.zorvan.example/desktop/windows/setup-0.6.2.exe");
  EXPECT_EQ(offer.installer_size, 987654321u);
  EXPECT_EQ(offer.installer_sha256[0], 0x00);
  EXPECT_EQ(offer.installer_sha256[1], 0xff);
  EXPECT_EQ(offer.installer_sha256[31], 0x77);
}

TEST(UpdateAcceptance, OversizedInputNeverReachesTheSignatureCheck) {
  // A manifest over the cap, or with a signature of the wrong length, is
  // dropped before the signature check runs.
  int verifications = 0;
  // Accepts whatever it is given, so neither drop below can be blamed on a failed verification;
  // the counter shows whether it was called at all.
  const SignatureVerifier counting = [&](auto, auto) -> Status {
    ++verifications;
    return ok();
  };
  // One byte over the cap. It is signed with a full 64-byte tag, so the signature's length is not
  // what gets it dropped.
  const std::string huge(MAX_MANIFEST_BYTES + 1, ' ');
  EXPECT_EQ(check_update_manifest(huge, stand_in_sign(huge), RUNNING, counting, false).outcome, Outcome::dropped);
  const std::string good = manifest("0.6.0");
  // One byte too many, where the table above covers 0 and 63 bytes. The manifest beside it is
  // good, which leaves the length as the only defect.
  std::vector<std::uint8_t> long_signature(SIGNATURE_BYTES + 1, 0);
  EXPECT_EQ(check_update_manifest(good, long_signature, RUNNING, counting, false).outcome, Outcome::dropped);
  // Checked once after both calls, so a verification in either of them fails the test.
  EXPECT_EQ(verifications, 0);
}

}  // namespace
}  // namespace zorvan::update
