// X25519 (RFC 7748) over OpenSSL.
#ifndef KIV_CRYPTO_X25519_X25519_H_
#define KIV_CRYPTO_X25519_X25519_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "errors/error.h"

namespace kiv::crypto::x25519 {

inline constexpr size_t ScalarSize = 32;
inline constexpr size_t PointSize = 32;

using Point = std::array<uint8_t, PointSize>;

inline constexpr Sentinel ErrLowOrder{"bad input point: low order point"};
inline constexpr Sentinel ErrBadLength{"bad scalar or point length"};

// The scalar times the base point: the public key of a private scalar.
Result<Point> ScalarBaseMult(std::span<const uint8_t> scalar);

// The scalar times `point`. A point of small order, whose product is all
// zero, fails with ErrLowOrder. The caller wipes the result when it is a
// shared secret.
Result<Point> X25519(std::span<const uint8_t> scalar, std::span<const uint8_t> point);

}  // namespace kiv::crypto::x25519

#endif  // KIV_CRYPTO_X25519_X25519_H_
