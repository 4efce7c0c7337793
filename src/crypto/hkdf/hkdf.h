// HKDF (RFC 5869) and HMAC (RFC 2104) with SHA-256.
#ifndef KIV_CRYPTO_HKDF_HKDF_H_
#define KIV_CRYPTO_HKDF_HKDF_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "errors/error.h"

namespace kiv::crypto::hkdf {

inline constexpr size_t HashSize = 32;
// RFC 5869's limit on the output of one expansion: 255 blocks.
inline constexpr size_t MaxOutput = 255 * HashSize;

inline constexpr Sentinel ErrTooLong{"hkdf: entropy limit reached"};

std::array<uint8_t, HashSize> HMAC(std::span<const uint8_t> key, std::span<const uint8_t> msg);

// HKDF-Extract; an empty salt is the all-zero salt of RFC 5869.
std::array<uint8_t, HashSize> Extract(std::span<const uint8_t> salt, std::span<const uint8_t> ikm);

// HKDF-Expand into out; more than MaxOutput bytes fail with ErrTooLong.
Result<void> Expand(std::span<const uint8_t> prk, std::span<const uint8_t> info,
                    std::span<uint8_t> out);

// Extract then Expand.
Result<void> Key(std::span<const uint8_t> ikm, std::span<const uint8_t> salt,
                 std::span<const uint8_t> info, std::span<uint8_t> out);

}  // namespace kiv::crypto::hkdf

#endif  // KIV_CRYPTO_HKDF_HKDF_H_
