#include "threshold/pkg/math/curve/orders.h"

#include <gtest/gtest.h>

namespace kiv::threshold::pkg::math::curve {
namespace {

TEST(CurveOrdersTest, AfterStartUp) {
  // The two spellings of the Ed25519 group order agree.
  EXPECT_EQ(ed25519OrderNat, ristretto255OrderNat);
  EXPECT_EQ(BigFromNat(ed25519OrderNat), ristretto255OrderBig);
  EXPECT_EQ(ed25519Order.bits, 253);
  EXPECT_EQ(mpz_probab_prime_p(ristretto255OrderBig.get_mpz_t(), 30), 1);
  EXPECT_EQ(BigFromNat(ristretto255HalfOrder), (ristretto255OrderBig - 1) / 2);

  EXPECT_EQ(secp256k1Order.bits, 256);
  EXPECT_EQ(mpz_probab_prime_p(BigFromNat(secp256k1OrderNat).get_mpz_t(), 30), 1);
  // The generator lies on y^2 = x^3 + 7.
  const mpz_class p("fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2f", 16);
  const mpz_class x = BigFromNat(secp256k1BaseX.value), y = BigFromNat(secp256k1BaseY.value);
  EXPECT_EQ((y * y - x * x * x - 7) % p, 0);
}

}  // namespace
}  // namespace kiv::threshold::pkg::math::curve
