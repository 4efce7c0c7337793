/*
 * Runs Add and Mul over operands around the 64-bit limit, expecting either the exact result or
 * ErrOverflow, then checks the maximum constants. The last test reads MaxBig256, so it needs Init
 * to have run.
 */
#include "math/safe_math.h"

#include <gtest/gtest.h>

#include "math/max_big256.h"

namespace kiv::math {
namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

struct Case {
  uint64_t a, b;
  bool overflow;
  // Not compared when overflow is set.
  uint64_t want;
};

TEST(SafeMath, Add) {
  const Case cases[] = {
      {0, 0, false, 0},
      {kMax - 1, 1, false, kMax},
      {kMax, 0, false, kMax},
      {kMax, 1, true, 0},
      {1, kMax, true, 0},
      {kMax, kMax, true, 0},
      {1ull << 63, 1ull << 63, true, 0},
  };
  for (const auto& c : cases) {
    auto got = Add(c.a, c.b);
    SCOPED_TRACE(testing::Message() << c.a << " + " << c.b);
    if (c.overflow) {
      // The assertion ends the test on failure, so error() is not read from a result that holds a
      // value.
      ASSERT_FALSE(got.has_value());
      // Returned as the sentinel itself, not wrapped.
      EXPECT_EQ(got.error().message(), "overflow");
      EXPECT_TRUE(Is(got.error(), ErrOverflow));
      EXPECT_TRUE(got.error().causes().empty());
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST(SafeMath, Mul) {
  // (2^32 - 1) * (2^32 + 1) is exactly 2^64 - 1 and fits, while 2^32 * 2^32 is one more and
  // overflows.
  const Case cases[] = {
      {0, 0, false, 0},
      {kMax, 0, false, 0},
      {0, kMax, false, 0},
      {kMax, 1, false, kMax},
      {1ull << 32, 1ull << 32, true, 0},
      {(1ull << 32) - 1, (1ull << 32) + 1, false, kMax},
      {kMax / 3, 3, false, kMax},
      {kMax / 3 + 1, 3, true, 0},
      {2, 1ull << 63, true, 0},
  };
  for (const auto& c : cases) {
    auto got = Mul(c.a, c.b);
    SCOPED_TRACE(testing::Message() << c.a << " * " << c.b);
    if (c.overflow) {
      ASSERT_FALSE(got.has_value());
      EXPECT_TRUE(Is(got.error(), ErrOverflow));
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST(SafeMath, MaxValues) {
  EXPECT_EQ(MaxUint(), kMax);
  // Built by shifting rather than with BigPow, so the expected value is independent of the code
  // that fills MaxBig256.
  mpz_class want = (mpz_class(1) << 256) - 1;
  EXPECT_EQ(MaxBig256, want);
}

}  // namespace
}  // namespace kiv::math
