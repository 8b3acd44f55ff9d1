// Versions, the installer check and the build's update settings.
#include "update/manifest.h"

#include <gtest/gtest.h>

#include <string>

#include "update/installer_check.h"
#include "update/update_settings.h"
#include "update/version.h"

namespace zorvan::update {
namespace {

TEST(UpdateVersion, ReadsOnlyExactVersions) {
  struct Case {
    const char* text;
    // nullopt marks a text that must be refused.
    std::optional<Version> version;
  };
  // 4294967295 is the largest value of 32 bits and is accepted; 4294967296 must be refused, not
  // wrapped round to 0. A lone 0 is a valid part, while 05 is not, so a version has just one
  // spelling.
  const Case cases[] = {
      {"0.5.0", Version{0, 5, 0}},
      {"10.20.30", Version{10, 20, 30}},
      {"4294967295.0.1", Version{4294967295u, 0, 1}},
      {"4294967296.0.0", std::nullopt},
      {"99999999999.0.0", std::nullopt},
      {"0.5", std::nullopt},
      {"0.5.0.1", std::nullopt},
      {"0.05.0", std::nullopt},
      {"0.5.0-beta", std::nullopt},
      {"v0.5.0", std::nullopt},
      {" 0.5.0", std::nullopt},
      {"0..0", std::nullopt},
      {"+1.0.0", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_version(c.text);
    // Stops the test on a mismatch, because the branch below dereferences both the parsed and the
    // expected version after testing only one of them.
    ASSERT_EQ(parsed.has_value(), c.version.has_value());
    if (parsed) {
      EXPECT_EQ(*parsed, *c.version);
      // Writing the version back must give the very same text, which holds because leading zeros,
      // signs and spaces are refused on reading.
      EXPECT_EQ(to_string(*parsed), c.text);
    } else {
      EXPECT_NE(parsed.error().find("is not a version"), std::string::npos);
    }
  }
  // Number by number, not as text.
  EXPECT_LT(*parse_version("0.9.0"), *parse_version("0.10.0"));
  // The first number decides before the others count: 1.0.0 is newer although 5 and 9 are both
  // larger than 0.
  EXPECT_LT(*parse_version("0.5.9"), *parse_version("1.0.0"));
  EXPECT_GT(*parse_version("0.5.1"), *parse_version("0.5.0"));
}

TEST(UpdateInstaller, RunsOnlyWhatMatchesTheManifest) {
  UpdateManifest offered;
  offered.installer_size = 1000;
  // 62 zeros and "ab" make 64 digits: 31 zero bytes followed by 0xab.
  offered.installer_sha256 = *parse_sha256_hex(std::string(62, '0') + "ab");
  auto other_digest = offered.installer_sha256;
  // Flips one bit in the sixth byte, which turns digits 11 and 12 from 00 into 01. The digest
  // therefore begins 0000000000010000, the text that the error is expected to show.
  other_digest[5] ^= 1;

  struct Case {
    const char* name;
    std::uint64_t size;
    Result<Sha256Digest> digest;
    const char* error_part;  // empty: accepted
    // Whether the digest callback must have run. With a wrong size the answer is already no, so
    // the file's digest must not be computed.
    bool digest_asked;
  };
  const Case cases[] = {
      {"size and digest match", 1000, offered.installer_sha256, "", true},
      {"one byte short", 999, offered.installer_sha256, "the installer is 999 bytes, the update manifest says 1000",
       false},
      {"one byte more", 1001, offered.installer_sha256, "is 1001 bytes", false},
      {"another digest", 1000, other_digest, "SHA-256 is 0000000000010000", true},
      {"the digest cannot be computed", 1000, fail("the file is gone"), "cannot be computed: the file is gone", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool asked = false;
    // The digest is passed as a callback, so check_installer decides if it is needed; the flag
    // records that decision for the last check of the loop.
    const auto checked = check_installer(offered, c.size, [&] {
      asked = true;
      return c.digest;
    });
    // Wrapped in a string_view to test for empty text, since a const char* on its own would only
    // be compared as a pointer.
    EXPECT_EQ(checked.has_value(), std::string_view(c.error_part).empty());
    if (!checked) {
      EXPECT_NE(checked.error().find(c.error_part), std::string::npos) << checked.error();
    }
    EXPECT_EQ(asked, c.digest_asked);
  }
}

TEST(UpdateSettingsTest, TakesAnHttpsAddressAndA64ByteKey) {
  // 128 hex digits for 64 bytes, ending in 0xff. The mixed case of "Ff" shows that the key may use
  // either case, unlike the manifest's digest, where uppercase is refused.
  const std::string key = std::string(126, '0') + "Ff";
  struct Case {
    const char* name;
    std::string url;
    std::string key;
    bool test_build;
    // Together with error_part this separates three results: settings, an error, or neither. A
    // missing address or key is the third: the build has no update settings, and that is not a
    // failure.
    bool checks;             // settings present
    const char* error_part;  // empty: no error
  };
  // substr(2) leaves 126 digits, so that key fails on length, while the 128 letters g have the
  // right length and fail only for not being hex.
  const Case cases[] = {
      {"address and key", "https://exchange.zorvan.example/desktop/windows/update.json", key, false, true, ""},
      {"no address", "", key, false, false, ""},
      {"no key", "https://exchange.zorvan.example/u.json", "", false, false, ""},
      {"an http address", "http://exchange.zorvan.example/u.json", key, false, false, "is not https"},
      {"a loopback http address in a test build", "http://127.0.0.1:8443/u.json", key, true, true, ""},
      {"a short key", "https://a.example/u.json", key.substr(2), false, false, "not 128 hex digits"},
      {"a key that is not hex", "https://a.example/u.json", std::string(128, 'g'), false, false, "not hex"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto settings = make_update_settings(c.url, c.key, c.test_build);
    ASSERT_EQ(settings.has_value(), std::string_view(c.error_part).empty());
    if (!settings) {
      EXPECT_NE(settings.error().find(c.error_part), std::string::npos) << settings.error();
      // A failed result holds no optional to look into, so the checks below must be skipped.
      continue;
    }
    // The outer result was checked above; this looks at the optional inside it, which is empty
    // when the build has no address or no key.
    ASSERT_EQ(settings->has_value(), c.checks);
    if (c.checks) {
      EXPECT_EQ((*settings)->manifest_url, c.url);
      EXPECT_EQ((*settings)->public_key[0], 0);
      EXPECT_EQ((*settings)->public_key[63], 0xff);
    }
  }
}

}  // namespace
}  // namespace zorvan::update
