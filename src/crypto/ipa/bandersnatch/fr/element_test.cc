/*
 * Checks the scalar field's constants by recomputing them from the modulus, then its
 * multiplication against plain GMP integers. Both tests rely on Init having run first.
 */
#include "crypto/ipa/bandersnatch/fr/element.h"

#include <gtest/gtest.h>

namespace kiv::crypto::ipa::bandersnatch::fr {
namespace {

TEST(FrTest, ConstantsAfterStartUp) {
  EXPECT_EQ(field::FromLimbs(qElement), _modulus);
  EXPECT_EQ(mpz_probab_prime_p(_modulus.get_mpz_t(), 30), 1);
  EXPECT_EQ(_bLegendreExponentElement, (_modulus - 1) / 2);
  mpz_class t = (_modulus - 1) >> 5;
  // An odd t shows that 2^5 is the whole power of two in r - 1.
  EXPECT_TRUE(mpz_odd_p(t.get_mpz_t()));
  EXPECT_EQ(t << 5, _modulus - 1);
  EXPECT_EQ(_bSqrtExponentElement, (t - 1) / 2);
  // qInvNeg is -r^-1 mod 2^64.
  EXPECT_EQ(qElement[0] * qInvNeg, ~uint64_t{0});
  EXPECT_EQ(field::FromLimbs(rSquare), (mpz_class(1) << 512) % _modulus);
#if !defined(__x86_64__)
  EXPECT_FALSE(supportAdx);
#endif
}

TEST(FrTest, MulGenericIsMontgomeryProduct) {
  const mpz_class R = mpz_class(1) << 256;
  Element z;
  _mulGeneric(z, Element{255, 0, 0, 0}, rSquare);
  // 255 * R^2 / R leaves 255 * R in the raw limbs, while Text divides R out again and prints 255.
  EXPECT_EQ(field::FromLimbs(z), 255 * R % _modulus);
  EXPECT_EQ(Text(z), "255");

  const Element a = FromUint64(~uint64_t{0}), b = FromUint64(12345);
  _mulGeneric(z, a, b);
  const mpz_class want = mpz_class(std::to_string(~uint64_t{0})) * 12345 % _modulus;
  EXPECT_EQ(Text(z), want.get_str());
}

}  // namespace
}  // namespace kiv::crypto::ipa::bandersnatch::fr
