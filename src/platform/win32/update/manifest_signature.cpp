/*
 * Computes SHA-256 over memory or a file through CNG and checks a raw ECDSA P-256 signature
 * against such a digest. Each CNG handle sits in a small owner class whose destructor releases it,
 * so the early returns on failure leave nothing open. A Sha256 has to be opened first, then fed,
 * then finished once; sha256_of and sha256_of_file both keep that order and stop at the first
 * error. The signature check builds its provider and key anew for each call, so no state passes
 * from one call to the next.
 */
#include "platform/win32/update/manifest_signature.h"

#include <windows.h>
// bcrypt.h needs windows.h first.
#include <bcrypt.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/core/handle.h"

namespace zorvan::win32 {

namespace {

constexpr NTSTATUS STATUS_OK = 0;
// What CNG answers when the check ran and the signature is wrong, told apart from the codes for a
// check that could not be made.
constexpr NTSTATUS INVALID_SIGNATURE = static_cast<NTSTATUS>(0xC000A000L);

// Text that does not fit the 96 bytes is cut, still with its closing zero. NTSTATUS is signed, so
// the cast keeps the hex form: "hashing failed (NTSTATUS 0xC000A000)".
std::string status_text(const char* what, NTSTATUS status) {
  char text[96];
  std::snprintf(text, sizeof text, "%s failed (NTSTATUS 0x%08lX)", what, static_cast<unsigned long>(status));
  return text;
}

// A CNG algorithm provider, closed when it goes out of scope.
class Algorithm {
 public:
  Algorithm() = default;
  Algorithm(const Algorithm&) = delete;
  Algorithm& operator=(const Algorithm&) = delete;
  ~Algorithm() {
    if (handle_) BCryptCloseAlgorithmProvider(handle_, 0);
  }
  NTSTATUS open(const wchar_t* name) { return BCryptOpenAlgorithmProvider(&handle_, name, nullptr, 0); }
  BCRYPT_ALG_HANDLE get() const { return handle_; }

 private:
  // Null until open succeeds; the destructor relies on that to skip a provider that was never
  // opened.
  BCRYPT_ALG_HANDLE handle_ = nullptr;
};

// Owns one CNG key. out() gives a CNG call the address to fill and is meant for an empty object: a
// second fill would lose the first handle. Copying is barred because two owners would destroy the
// same key twice.
class Key {
 public:
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() {
    if (handle_) BCryptDestroyKey(handle_);
  }
  BCRYPT_KEY_HANDLE* out() { return &handle_; }
  BCRYPT_KEY_HANDLE get() const { return handle_; }

 private:
  BCRYPT_KEY_HANDLE handle_ = nullptr;
};

// Owns one CNG hash object, under the same rules as Key.
class Hash {
 public:
  Hash() = default;
  Hash(const Hash&) = delete;
  Hash& operator=(const Hash&) = delete;
  ~Hash() {
    if (handle_) BCryptDestroyHash(handle_);
  }
  BCRYPT_HASH_HANDLE* out() { return &handle_; }
  BCRYPT_HASH_HANDLE get() const { return handle_; }

 private:
  BCRYPT_HASH_HANDLE handle_ = nullptr;
};

// A SHA-256 object fed piece by piece.
class Sha256 {
 public:
  Status open() {
    if (NTSTATUS s = algorithm_.open(BCRYPT_SHA256_ALGORITHM); s != STATUS_OK) {
      return fail(status_text("opening SHA-256", s));
    }
    // With no buffer given, CNG allocates the hash object's memory itself and frees it in
    // BCryptDestroyHash. No secret is given either, so this is a plain hash and not an HMAC.
    if (NTSTATUS s = BCryptCreateHash(algorithm_.get(), hash_.out(), nullptr, 0, nullptr, 0, 0); s != STATUS_OK) {
      return fail(status_text("starting SHA-256", s));
    }
    return ok();
  }
  Status add(std::span<const std::uint8_t> bytes) {
    // BCryptHashData takes at most a ULONG's worth at once.
    while (!bytes.empty()) {
      // Pieces of at most 1 GiB: 2.5 GiB goes in as 1, 1 and 0.5. Empty input skips the loop, and
      // finish then gives the digest of zero bytes.
      const auto piece = bytes.first(std::min<std::size_t>(bytes.size(), 1u << 30));
      NTSTATUS s = BCryptHashData(hash_.get(), const_cast<PUCHAR>(piece.data()), static_cast<ULONG>(piece.size()), 0);
      if (s != STATUS_OK) return fail(status_text("hashing", s));
      bytes = bytes.subspan(piece.size());
    }
    return ok();
  }
  // Ends the hash: the object was created without the reusable flag, so it takes no more data
  // afterwards.
  Result<update::Sha256Digest> finish() {
    update::Sha256Digest digest{};
    if (NTSTATUS s = BCryptFinishHash(hash_.get(), digest.data(), static_cast<ULONG>(digest.size()), 0);
        s != STATUS_OK) {
      return fail(status_text("finishing SHA-256", s));
    }
    return digest;
  }

 private:
  // Declared before hash_ so that it is destroyed after it: the hash object goes before the
  // provider it was made from.
  Algorithm algorithm_;
  Hash hash_;
};

Result<update::Sha256Digest> sha256_of(std::span<const std::uint8_t> bytes) {
  Sha256 sha;
  if (auto opened = sha.open(); !opened) return fail(opened.error());
  if (auto added = sha.add(bytes); !added) return fail(added.error());
  return sha.finish();
}

}  // namespace

Status verify_manifest_signature(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> signature,
                                 std::span<const std::uint8_t> public_key) {
  // Checked before anything is built, because the blob's size and the coordinate length in its
  // header are both derived from this size.
  if (public_key.size() != update::PUBLIC_KEY_BYTES) {
    return fail("the public key is " + std::to_string(public_key.size()) + " bytes, not 64");
  }
  if (signature.size() != update::SIGNATURE_BYTES) {
    return fail("the signature is " + std::to_string(signature.size()) + " bytes, not 64");
  }
  const auto digest = sha256_of(bytes);
  if (!digest) return fail(digest.error());

  Algorithm ecdsa;
  if (NTSTATUS s = ecdsa.open(BCRYPT_ECDSA_P256_ALGORITHM); s != STATUS_OK) {
    return fail(status_text("opening ECDSA P-256", s));
  }
  // BCRYPT_ECCPUBLIC_BLOB: the header, then x and y.
  std::vector<std::uint8_t> blob(sizeof(BCRYPT_ECCKEY_BLOB) + public_key.size());
  // The header carries the length of one coordinate, 64 / 2 = 32. With its own 8 bytes the blob
  // comes to 8 + 64 = 72 bytes.
  BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, static_cast<ULONG>(public_key.size() / 2)};
  std::memcpy(blob.data(), &header, sizeof header);
  std::memcpy(blob.data() + sizeof header, public_key.data(), public_key.size());
  // Declared after ecdsa, so the key is destroyed before its provider closes.
  Key key;
  if (NTSTATUS s = BCryptImportKeyPair(ecdsa.get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, key.out(), blob.data(),
                                       static_cast<ULONG>(blob.size()), 0);
      s != STATUS_OK) {
    return fail(status_text("importing the public key", s));
  }
  // A copy that can be written to, since the digest is const and the call takes a non-const
  // pointer.
  auto hashed = *digest;
  // No padding information, as ECDSA has none; CNG takes the signature as raw r and s, which is
  // the form it arrives in.
  NTSTATUS s = BCryptVerifySignature(key.get(), nullptr, hashed.data(), static_cast<ULONG>(hashed.size()),
                                     const_cast<PUCHAR>(signature.data()), static_cast<ULONG>(signature.size()), 0);
  if (s == INVALID_SIGNATURE) return fail("the signature does not match the bytes under this key");
  if (s != STATUS_OK) return fail(status_text("verifying the signature", s));
  return ok();
}

// The key is copied into the closure, so the verifier may outlive the memory that the span points
// to.
update::SignatureVerifier manifest_signature_verifier(std::span<const std::uint8_t, update::PUBLIC_KEY_BYTES> key) {
  std::array<std::uint8_t, update::PUBLIC_KEY_BYTES> copy{};
  std::copy(key.begin(), key.end(), copy.begin());
  return [copy](std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> signature) {
    return verify_manifest_signature(bytes, signature, copy);
  };
}

Result<update::Sha256Digest> sha256_of_file(const std::filesystem::path& file) {
  // Shares reading only: the open fails while someone holds the file for writing, and nobody can
  // start writing during the hash. It still succeeds beside the read handles that apply_update.cpp
  // holds on the same file.
  Handle handle(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!handle.valid()) return fail("cannot open the file (error " + std::to_string(GetLastError()) + ")");
  Sha256 sha;
  if (auto opened = sha.open(); !opened) return fail(opened.error());
  // Reads of up to 1 MiB: a file of 2.5 MiB takes reads of 1, 1 and 0.5, then one of 0 bytes that
  // ends the loop.
  std::vector<std::uint8_t> buffer(1 << 20);
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(handle.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) {
      return fail("cannot read the file (error " + std::to_string(GetLastError()) + ")");
    }
    if (read == 0) break;
    if (auto added = sha.add(std::span(buffer.data(), read)); !added) return fail(added.error());
  }
  return sha.finish();
}

}  // namespace zorvan::win32
