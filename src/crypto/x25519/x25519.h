// X25519 (RFC 7748) over OpenSSL.
#ifndef KIV_CRYPTO_X25519_X25519_H_
#define KIV_CRYPTO_X25519_X25519_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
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

// A private scalar loaded once, for repeated use: its public key is computed
// at load, and each ECDH costs one scalar multiplication.
class PrivateKey {
 public:
  static Result<PrivateKey> New(std::span<const uint8_t> scalar);
  PrivateKey(PrivateKey&&) noexcept;
  PrivateKey& operator=(PrivateKey&&) noexcept;
  ~PrivateKey();

  const Point& Public() const { return public_; }
  // As X25519 of the scalar and `point`.
  Result<Point> ECDH(std::span<const uint8_t> point) const;

 private:
  struct Key;
  PrivateKey(std::unique_ptr<Key> k, const Point& pub);
  std::unique_ptr<Key> k_;
  Point public_;
};

}  // namespace kiv::crypto::x25519

#endif  // KIV_CRYPTO_X25519_X25519_H_
