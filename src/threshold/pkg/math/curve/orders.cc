/*
 * Fills the curve constants from text at start-up and converts between GMP integers and fixed
 * four-word numbers. Init parses each constant, then NatFromBig and ModulusOf derive the stored
 * forms. Until Init has run, the globals are all zero.
 */
#include "threshold/pkg/math/curve/orders.h"

#include <string>

#include "errors/panic.h"

namespace kiv::threshold::pkg::math::curve {

Nat ed25519OrderNat;
Modulus ed25519Order;
mpz_class ristretto255OrderBig;
Nat ristretto255OrderNat;
Modulus ristretto255Order;
Nat ristretto255HalfOrder;
Nat secp256k1OrderNat;
Modulus secp256k1Order;
FieldElement secp256k1BaseX;
FieldElement secp256k1BaseY;

namespace {

mpz_class Parse(std::string_view text, int base) {
  mpz_class v;
  // mpz_sizeinbase ignores the sign, so negative values need their own test.
  if (v.set_str(std::string(text), base) != 0 || v < 0 ||
      mpz_sizeinbase(v.get_mpz_t(), 2) > 256) {
    Panic("curve: bad constant " + std::string(text));
  }
  return v;
}

Modulus ModulusOf(const mpz_class& v) {
  return Modulus{NatFromBig(v), static_cast<int>(mpz_sizeinbase(v.get_mpz_t(), 2))};
}

}  // namespace

Nat NatFromBig(const mpz_class& v) {
  // mpz_export writes as many words as the value needs.
  if (v < 0 || mpz_sizeinbase(v.get_mpz_t(), 2) > 256) Panic("curve: value wider than 256 bits");
  Nat n;
  size_t count = 0;
  // Words go out lowest first. Those mpz_export does not write, which is all four for zero, keep
  // the zeros Nat starts with.
  mpz_export(n.words.data(), &count, -1, sizeof(uint64_t), 0, 0, v.get_mpz_t());
  return n;
}

mpz_class BigFromNat(const Nat& n) {
  mpz_class v;
  mpz_import(v.get_mpz_t(), n.words.size(), -1, sizeof(uint64_t), 0, 0, n.words.data());
  return v;
}

void Init() {
  const mpz_class l =
      Parse("1000000000000000000000000000000014def9dea2f79cd65812631a5cf5d3ed", 16);
  ed25519OrderNat = NatFromBig(l);
  ed25519Order = ModulusOf(l);

  // The same order as l above, built as 2^252 plus a decimal remainder, hence 253 bits long.
  ristretto255OrderBig = (mpz_class(1) << 252) + Parse("27742317777372353535851937790883648493", 10);
  ristretto255OrderNat = NatFromBig(ristretto255OrderBig);
  ristretto255Order = ModulusOf(ristretto255OrderBig);
  // The order is odd, so the shift drops a one bit and gives (order - 1) / 2.
  ristretto255HalfOrder = NatFromBig(ristretto255OrderBig >> 1);

  const mpz_class n =
      Parse("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141", 16);
  secp256k1OrderNat = NatFromBig(n);
  secp256k1Order = ModulusOf(n);
  secp256k1BaseX = FieldElement{NatFromBig(
      Parse("79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798", 16))};
  secp256k1BaseY = FieldElement{NatFromBig(
      Parse("483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8", 16))};
}

}  // namespace kiv::threshold::pkg::math::curve
