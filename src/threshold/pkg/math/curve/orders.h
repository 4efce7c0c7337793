// Group orders and generator coordinates of the curves the threshold
// protocols use.
#ifndef KIV_THRESHOLD_PKG_MATH_CURVE_ORDERS_H_
#define KIV_THRESHOLD_PKG_MATH_CURVE_ORDERS_H_

#include <gmpxx.h>

#include <array>
#include <cstdint>
#include <string_view>

namespace kiv::threshold::pkg::math::curve {

// A fixed-width natural number: four 64-bit words, lowest first, so that its
// size never depends on its value.
struct Nat {
  std::array<uint64_t, 4> words{};
  bool operator==(const Nat&) const = default;
};

// A modulus with its bit length.
struct Modulus {
  Nat n;
  int bits = 0;
};

// An element of the secp256k1 base field, reduced.
struct FieldElement {
  Nat value;
};

// Stops the process for a value outside [0, 2^256).
Nat NatFromBig(const mpz_class& v);
mpz_class BigFromNat(const Nat& n);

// Filled by Init.
extern Nat ed25519OrderNat;
extern Modulus ed25519Order;
extern mpz_class ristretto255OrderBig;
extern Nat ristretto255OrderNat;
extern Modulus ristretto255Order;
extern Nat ristretto255HalfOrder;
extern Nat secp256k1OrderNat;
extern Modulus secp256k1Order;
extern FieldElement secp256k1BaseX;
extern FieldElement secp256k1BaseY;

void Init();

}  // namespace kiv::threshold::pkg::math::curve

#endif  // KIV_THRESHOLD_PKG_MATH_CURVE_ORDERS_H_
