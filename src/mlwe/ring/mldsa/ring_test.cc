/*
 * Checks that NewRing accepts Profile65 and a copy with the other Gamma2, and rejects near misses
 * with ErrProfile.
 */
#include "mlwe/ring/mldsa/ring.h"

#include <gtest/gtest.h>

namespace kiv::mlwe::ring::mldsa {
namespace {

TEST(MLDSARingTest, ProfileCheck) {
  auto ok = NewRing(Profile65);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->gamma2(), 261888u);
  EXPECT_EQ(ok->profile().Name, "ML-DSA-65");

  // Only Gamma2 changes here, so K and L keep their Profile65 values and the ring is still
  // accepted.
  mlwe::Profile p44 = Profile65;
  p44.Gamma2 = 95232;
  EXPECT_TRUE(NewRing(p44));

  // The first three rows each break one field; the last pairs a valid Gamma2 with a wrong Q.
  struct Case {
    int n;
    uint32_t q, gamma2;
  } bad[] = {{512, 8380417, 261888}, {256, 8380416, 261888}, {256, 8380417, 261889},
             {256, 3329, 95232}};
  for (const auto& c : bad) {
    mlwe::Profile p = Profile65;
    p.N = c.n;
    p.Q = c.q;
    p.Gamma2 = c.gamma2;
    auto r = NewRing(p);
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), ErrProfile));
  }
}

}  // namespace
}  // namespace kiv::mlwe::ring::mldsa
