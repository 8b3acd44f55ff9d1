// The update manifest's signature and the installer's digest on Windows' own
// cryptography, against a key pair, a manifest and signatures made by the
// release scripts with openssl at build time (update/make_update_fixture.sh).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/win32/update/manifest_signature.h"
#include "update/installer_check.h"
#include "update_fixture.h"

namespace zorvan::win32 {
namespace {

// Takes two digits at a time, so "0a1f" gives {0x0a, 0x1f}. An odd last digit is dropped, and
// empty text gives no bytes, since i + 1 < size() avoids subtracting from an unsigned zero.
// std::stoi throws on a pair that does not begin with a number.
std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// The fixture's Linux path as Wine shows it.
std::filesystem::path installer_path() {
  std::string path = std::string("Z:") + FIXTURE_INSTALLER_PATH;
  // "/tmp/a.exe" becomes "Z:\tmp\a.exe"; the fixture path has to be absolute for this to name the
  // same file.
  for (auto& c : path) c = c == '/' ? '\\' : c;
  return path;
}

TEST(UpdateSignature, VerifiesOnlyTheSignersExactBytes) {
  const auto key = from_hex(FIXTURE_PUBLIC_KEY_HEX);
  const auto signature = from_hex(FIXTURE_SIGNATURE_HEX);
  const auto manifest = bytes_of(FIXTURE_MANIFEST);
  auto flipped_signature = signature;
  // Byte 40 lies in the second 32-byte half, so r stays intact and only s is wrong.
  flipped_signature[40] ^= 0x01;
  auto tampered = manifest;
  // The length is kept, so the refusal has to come from the content.
  tampered[tampered.size() / 2] ^= 0x01;
  auto other_point = key;
  other_point[63] ^= 0x01;  // almost surely not on the curve

  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes, signature, key;
    const char* error_part;  // nullptr: verifies; "": refused with any reason
  };
  // The first row shows that the unaltered inputs verify; each later row changes just one of them,
  // so its refusal can be put down to that change.
  const Case cases[] = {
      {"the signed manifest", manifest, signature, key, nullptr},
      {"one byte of the manifest changed", tampered, signature, key, "does not match"},
      {"a byte added to the manifest", bytes_of(std::string(FIXTURE_MANIFEST) + " "), signature, key, "does not match"},
      {"signed by another key", manifest, from_hex(FIXTURE_OTHER_KEY_SIGNATURE_HEX), key, "does not match"},
      {"one bit of the signature changed", manifest, flipped_signature, key, "does not match"},
      {"r and s swapped", manifest,
       [&] {
         // Bytes 32 to 63 come first, then 0 to 31: still 64 bytes, so the length check cannot be
         // what refuses it.
         auto swapped = std::vector<std::uint8_t>(signature.begin() + 32, signature.end());
         swapped.insert(swapped.end(), signature.begin(), signature.begin() + 32);
         return swapped;
       }(),
       key, "does not match"},
      {"a signature of zeros", manifest, std::vector<std::uint8_t>(64, 0), key, ""},
      {"no signature", manifest, {}, key, "0 bytes, not 64"},
      {"a short key", manifest, signature, std::vector<std::uint8_t>(key.begin(), key.end() - 1), "63 bytes"},
      {"a point off the curve", manifest, signature, other_point, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto verified = verify_manifest_signature(c.bytes, c.signature, c.key);
    // ASSERT rather than EXPECT: going on after a mismatch could pass a null error_part to find().
    // The message reads error() only when there is one, as a mismatch can also be an unexpected
    // success.
    ASSERT_EQ(verified.has_value(), c.error_part == nullptr) << (verified ? "" : verified.error());
    if (verified) continue;
    // find("") matches at 0 in any text, so for the rows with "" this is the check that a reason
    // was given.
    EXPECT_FALSE(verified.error().empty());
    EXPECT_NE(verified.error().find(c.error_part), std::string::npos) << verified.error();
  }
}

// The whole way as the updater will go: manifest and signature accepted with
// the built-in key, then the fetched installer checked against it.
TEST(UpdateSignature, AcceptsTheScriptsManifestAndItsInstaller) {
  const auto key = from_hex(FIXTURE_PUBLIC_KEY_HEX);
  // Has to come before the span below, which takes its length of 64 from the caller without
  // checking it against the vector.
  ASSERT_EQ(key.size(), update::PUBLIC_KEY_BYTES);
  const auto verify = manifest_signature_verifier(std::span<const std::uint8_t, 64>(key.data(), 64));
  const auto check = update::check_update_manifest(FIXTURE_MANIFEST, from_hex(FIXTURE_SIGNATURE_HEX),
                                                   update::Version{0, 5, 0}, verify, false);
  // Stops here without an offer, because check.offer is dereferenced from here on.
  ASSERT_EQ(check.outcome, update::UpdateCheck::Outcome::offered) << check.error;
  EXPECT_EQ(check.offer->version, (update::Version{0, 6, 0}));

  const auto installer = installer_path();
  const auto size = std::filesystem::file_size(installer);
  const auto checked = update::check_installer(*check.offer, size, [&] { return sha256_of_file(installer); });
  EXPECT_TRUE(checked.has_value()) << checked.error();

  // The same installer with one byte changed: same size, another digest.
  const auto changed = std::filesystem::temp_directory_path() / "zorvan-update-test-setup.exe";
  std::filesystem::copy_file(installer, changed, std::filesystem::copy_options::overwrite_existing);
  {
    // in together with out opens the copy without emptying it. The size stays the same only if the
    // installer has at least 1500002 bytes, and the digest differs only if these two are not 00 01
    // already. The enclosing block closes the stream, so the bytes are on file before hashing.
    std::fstream file(changed, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(1500000);
    file.put('\0');
    file.seekp(1500001);
    file.put('\x01');
  }
  const auto refused = update::check_installer(*check.offer, std::filesystem::file_size(changed),
                                               [&] { return sha256_of_file(changed); });
  // Removed before the assertions, since a failing ASSERT would return and leave the copy behind.
  std::filesystem::remove(changed);
  ASSERT_FALSE(refused.has_value());
  // The text shows that the digest caused the refusal and not the size.
  EXPECT_NE(refused.error().find("SHA-256 is"), std::string::npos) << refused.error();

  // The same manifest under another build's key is dropped.
  auto other_key = key;
  other_key[0] ^= 0x01;
  const auto other = update::check_update_manifest(
      FIXTURE_MANIFEST, from_hex(FIXTURE_SIGNATURE_HEX), update::Version{0, 5, 0},
      manifest_signature_verifier(std::span<const std::uint8_t, 64>(other_key.data(), 64)), false);
  EXPECT_EQ(other.outcome, update::UpdateCheck::Outcome::dropped);
}

TEST(UpdateSignature, DigestsKnownBytesAndReportsAMissingFile) {
  const auto file = std::filesystem::temp_directory_path() / "zorvan-update-test-abc";
  // The temporary stream is destroyed at the end of this statement, which writes out and closes
  // the file before it is hashed.
  std::ofstream(file, std::ios::binary) << "abc";
  const auto digest = sha256_of_file(file);
  std::filesystem::remove(file);
  ASSERT_TRUE(digest.has_value()) << digest.error();
  // FIPS 180-2's example for "abc".
  EXPECT_EQ(update::to_hex(*digest), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  // Relies on the removal above: the same path now names no file.
  const auto missing = sha256_of_file(file);
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("cannot open"), std::string::npos);
}

}  // namespace
}  // namespace zorvan::win32
