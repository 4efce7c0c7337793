// Hashing helpers: SHA-256, RIPEMD-160, addresses of public keys, checksums,
// and conversion of byte strings to fixed-size digests.
#ifndef KIV_CRYPTO_HASH_HASHING_H_
#define KIV_CRYPTO_HASH_HASHING_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "errors/error.h"

namespace kiv::crypto::hash {

inline constexpr size_t HashLen = 32;
inline constexpr size_t AddrLen = 20;

inline constexpr Sentinel ErrInvalidHashLen{"invalid hash length"};

using Hash256 = std::array<uint8_t, HashLen>;
using Hash160 = std::array<uint8_t, AddrLen>;

std::vector<uint8_t> ComputeHash256(std::span<const uint8_t> b);
Hash256 ComputeHash256Array(std::span<const uint8_t> b);
std::vector<uint8_t> ComputeHash160(std::span<const uint8_t> b);

// RIPEMD-160(SHA-256(b)): the address of a serialised public key.
std::vector<uint8_t> PubkeyBytesToAddress(std::span<const uint8_t> b);

// The last n bytes of SHA-256(b); n is at most 32.
std::vector<uint8_t> Checksum(std::span<const uint8_t> b, size_t n);

// Copies exactly 32 (or 20) bytes into a digest; other lengths fail with
// "invalid hash length: expected 32 bytes but got N".
Result<Hash256> ToHash256(std::span<const uint8_t> b);
Result<Hash160> ToHash160(std::span<const uint8_t> b);

}  // namespace kiv::crypto::hash

#endif  // KIV_CRYPTO_HASH_HASHING_H_
