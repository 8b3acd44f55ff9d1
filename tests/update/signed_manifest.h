// A stand-in for the shell's signature check in the core's tests: a
// "signature" is a 64-byte tag computed from the bytes with a fixed key
// (FNV-1a, not cryptography: it only has to change when any byte changes).
// The real check is the system's ECDSA, tested against openssl's signatures.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "update/acceptance.h"

namespace zorvan::update::testing {

inline std::vector<std::uint8_t> stand_in_sign(std::string_view bytes, std::uint64_t key = 0x5eed) {
  std::vector<std::uint8_t> tag;
  for (std::uint64_t block = 0; block < 8; ++block) {
    std::uint64_t hash = 0xcbf29ce484222325ULL ^ key ^ (block * 0x9e3779b97f4a7c15ULL);
    for (unsigned char c : bytes) hash = (hash ^ c) * 0x100000001b3ULL;
    for (int i = 0; i < 8; ++i) tag.push_back(static_cast<std::uint8_t>(hash >> (8 * i)));
  }
  return tag;
}

inline SignatureVerifier stand_in_verifier(std::uint64_t key = 0x5eed) {
  return [key](std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> signature) -> Status {
    const auto expected =
        stand_in_sign(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), key);
    if (!std::equal(expected.begin(), expected.end(), signature.begin(), signature.end())) {
      return fail("the signature does not match");
    }
    return ok();
  };
}

}  // namespace zorvan::update::testing
