/*
 * Checks the start-up constants against the curve's own arithmetic; Init must have run before the
 * test.
 */
#include "primitives/secp256k1.h"

#include <gtest/gtest.h>

namespace kiv::primitives {
namespace {

TEST(PrimitivesTest, AfterStartUp) {
  EXPECT_EQ(secp256k1FieldBig, (mpz_class(1) << 256) - (mpz_class(1) << 32) - 977);
  EXPECT_EQ(mpz_probab_prime_p(secp256k1OrderBig.get_mpz_t(), 30), 1);
  EXPECT_LT(secp256k1OrderBig, secp256k1FieldBig);
  const mpz_class x = BigFromFieldElement(secp256k1BaseX), y = BigFromFieldElement(secp256k1BaseY);
  // The base point must satisfy y^2 = x^3 + 7 modulo the field prime.
  EXPECT_EQ((y * y - x * x * x - 7) % secp256k1FieldBig, 0);
}

}  // namespace
}  // namespace kiv::primitives
