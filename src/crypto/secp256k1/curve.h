// The secp256k1 domain parameters and a generic curve interface over them.
// The generic Add and Double are variable-time and meant for public points
// only; multiplication goes through libsecp256k1.
#ifndef KIV_CRYPTO_SECP256K1_CURVE_H_
#define KIV_CRYPTO_SECP256K1_CURVE_H_

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include <gmpxx.h>

namespace kiv::crypto::secp256k1 {

struct CurveParams {
  mpz_class P, N, B, Gx, Gy;
  int BitSize = 0;
};

// An affine point; (0, 0) stands for the point at infinity in Add.
using BigPoint = std::pair<mpz_class, mpz_class>;

class BitCurve {
 public:
  mpz_class P, N, B, Gx, Gy;
  int BitSize = 0;

  CurveParams Params() const { return {P, N, B, Gx, Gy, BitSize}; }
  // y² ≡ x³ + B (mod P), with both coordinates in [0, P).
  bool IsOnCurve(const mpz_class& x, const mpz_class& y) const;
  BigPoint Add(const mpz_class& x1, const mpz_class& y1, const mpz_class& x2,
               const mpz_class& y2) const;
  BigPoint Double(const mpz_class& x1, const mpz_class& y1) const;
  // Scalars longer than 32 bytes stop the process. No point comes back for a
  // point off the curve, a coordinate ≥ P, or a scalar of 0 or ≥ N.
  std::optional<BigPoint> ScalarMult(const mpz_class& bx, const mpz_class& by,
                                     std::span<const uint8_t> k) const;
  std::optional<BigPoint> ScalarBaseMult(std::span<const uint8_t> k) const;
  // 0x04 ‖ X ‖ Y, 32 bytes each.
  std::array<uint8_t, 65> Marshal(const mpz_class& x, const mpz_class& y) const;
};

// The process-wide curve, filled by Init.
const BitCurve& S256();

// Order constants, filled by Init.
extern mpz_class secp256k1N;
extern mpz_class secp256k1halfN;

// Big-endian bytes of |v| into exactly 32 bytes (the low 32 bytes when wider).
std::array<uint8_t, 32> To32(const mpz_class& v);
mpz_class FromBytes(std::span<const uint8_t> b);

}  // namespace kiv::crypto::secp256k1

#endif  // KIV_CRYPTO_SECP256K1_CURVE_H_
