/*
 * Checks the two prime tables for gaps, order and primality, and the parameter set that is cut
 * from them.
 */
#include "lattice/v7/ring/params.h"

#include <gmpxx.h>
#include <gtest/gtest.h>

namespace kiv::lattice::v7::ring {
namespace {

bool Prime(uint64_t n) {
  mpz_class z(std::to_string(n));
  // The GMP test returns 0 for a composite, 1 for a probable prime and 2 for a certain one.
  return mpz_probab_prime_p(z.get_mpz_t(), 40) > 0;
}

// Both tables together are exactly the first 64 qualifying primes above 2^60.
TEST(RingParamsTest, PrimeTables) {
  std::vector<uint64_t> all(Qi60.begin(), Qi60.end());
  all.insert(all.end(), Pi60.begin(), Pi60.end());
  constexpr uint64_t step = uint64_t{1} << 18;
  uint64_t next = (uint64_t{1} << 60) + 1;
  for (uint64_t p : all) {
    // Candidates lie 2^18 apart, starting at 2^60 + 1; each one passed over must be composite.
    for (; next < p; next += step) ASSERT_FALSE(Prime(next)) << next << " skipped";
    ASSERT_EQ(next, p);
    ASSERT_TRUE(Prime(p)) << p;
    ASSERT_LT(p, uint64_t{1} << 61);
    ASSERT_EQ(p % step, 1u);
    next += step;
  }
}

// Holds only once Init has run. Index 18 is 32 - 14.
TEST(RingParamsTest, BuiltinParameters) {
  EXPECT_EQ(builtinParameters.LogN, 10);
  ASSERT_EQ(builtinParameters.Q.size(), 14u);
  ASSERT_EQ(builtinParameters.P.size(), 14u);
  EXPECT_EQ(builtinParameters.Q.front(), Qi60[18]);
  EXPECT_EQ(builtinParameters.Q.back(), Qi60[31]);
  EXPECT_EQ(builtinParameters.P.front(), Pi60[18]);
}

}  // namespace
}  // namespace kiv::lattice::v7::ring
