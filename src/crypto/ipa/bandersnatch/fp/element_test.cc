/*
 * Checks the square-root tables and basic arithmetic of this field against GMP. Q and Value turn
 * limbs and Montgomery elements into plain integers, so the expected powers come from GMP and not
 * from the field code under test. The tables are read as globals, which must be filled before the
 * tests run.
 */
#include "crypto/ipa/bandersnatch/fp/element.h"

#include <gtest/gtest.h>

namespace kiv::crypto::ipa::bandersnatch::fp {
namespace {

mpz_class Q() { return field::FromLimbs(Modulus().p); }
mpz_class Value(const Element& e) { return field::FromMont(e, Modulus()); }

TEST(FpSqrtTablesTest, AfterStartUp) {
  const mpz_class q = Q();
  const mpz_class z{std::string(sqrtPrecomp_PrimitiveDyadicRootText)};
  const auto& roots = sqrtPrecomp_PrimitiveDyadicRoots;
  // Entry i must be z^(2^i), each root being the square of the one before, so the 33 entries go
  // from order 2^32 down to order 1.
  for (int i = 0; i <= 32; ++i) {
    mpz_class want;
    mpz_class e = mpz_class(1) << i;
    mpz_powm(want.get_mpz_t(), z.get_mpz_t(), e.get_mpz_t(), q.get_mpz_t());
    ASSERT_EQ(Value(roots[i]), want) << i;
  }
  EXPECT_EQ(Text(roots[32]), "1");
  EXPECT_NE(Text(roots[31]), "1");  // primitive: order exactly 2^32
  EXPECT_EQ(sqrtPrecomp_ReconstructionDyadicRoot, roots[24]);

  // Block i holds powers of z^(2^(8i)), so the four blocks cover the four 8-bit digits of a 32-bit
  // exponent.
  for (int i = 0; i < 4; ++i) {
    const auto& block = sqrtPrecomp_PrecomputedBlocks[i];
    EXPECT_EQ(Text(block[0]), "1");
    for (int j : {1, 2, 255}) {
      mpz_class want, base = Value(roots[8 * i]);
      mpz_powm_ui(want.get_mpz_t(), base.get_mpz_t(), j, q.get_mpz_t());
      EXPECT_EQ(Value(block[j]), want) << i << "," << j;
    }
  }

  ASSERT_EQ(sqrtPrecomp_dlogLUT.size(), 256u);
  // w has order 2^8 = 256, hence 256 entries. Keys are the low 16 bits of the lowest Montgomery
  // word, and values are negated logarithms: w gives -1 mod 256 = 255, w^2 gives 254.
  Element w = sqrtPrecomp_ReconstructionDyadicRoot;
  EXPECT_EQ(sqrtPrecomp_dlogLUT.at(static_cast<uint16_t>(One()[0])), 0);
  EXPECT_EQ(sqrtPrecomp_dlogLUT.at(static_cast<uint16_t>(w[0])), 255);
  EXPECT_EQ(sqrtPrecomp_dlogLUT.at(static_cast<uint16_t>(Mul(w, w)[0])), 254);
}

TEST(FpSqrtTablesDeathTest, BadRootsStop) {
  // 2 is no root of unity of order 2^32.
  EXPECT_DEATH(buildSqrtTables("2"), "panic: something is wrong with the dyadic roots of unity");
  EXPECT_DEATH(buildSqrtTables("12x"), "panic: field: invalid number");
}

TEST(FpTest, InverseAndParse) {
  auto x = SetString("123456789");
  ASSERT_TRUE(x);
  EXPECT_EQ(Text(Mul(*x, Inverse(*x))), "1");
  // The modulus itself is the smallest value that must be refused.
  EXPECT_FALSE(SetString(Q().get_str()));
}

}  // namespace
}  // namespace kiv::crypto::ipa::bandersnatch::fp
