// secp256k1 constants of the signing primitives.
#ifndef KIV_PRIMITIVES_SECP256K1_H_
#define KIV_PRIMITIVES_SECP256K1_H_

#include <gmpxx.h>

#include <array>
#include <cstdint>
#include <string_view>

namespace kiv::primitives {

inline constexpr std::string_view secp256k1OrderHex =
    "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";
inline constexpr std::string_view secp256k1FieldHex =
    "fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2f";

// A reduced base-field element: four 64-bit words, lowest first.
struct FieldElement {
  std::array<uint64_t, 4> words{};
  bool operator==(const FieldElement&) const = default;
};

// Filled by Init.
extern mpz_class secp256k1OrderBig;
extern mpz_class secp256k1FieldBig;
extern FieldElement secp256k1BaseX;
extern FieldElement secp256k1BaseY;

mpz_class BigFromFieldElement(const FieldElement& e);

void Init();

}  // namespace kiv::primitives

#endif  // KIV_PRIMITIVES_SECP256K1_H_
