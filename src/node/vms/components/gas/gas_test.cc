/*
 * Tests the gas arithmetic at the edges of the 64-bit range and the JSON reading and writing of
 * the fee records. The arithmetic tests look for the exact maximum passing and one more failing.
 * The JSON tests check exact numbers, round trips, and that a refused input leaves the record as
 * it was.
 */
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "math/safe_math.h"
#include "node/vms/components/gas/gas.h"

namespace kiv::node::vms::components::gas {
namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
// Half of 2^64, so doubling it overflows by exactly one.
constexpr uint64_t k2p63 = uint64_t{1} << 63;

TEST(DimensionsTest, ToGas) {
  struct Case {
    const char* name;
    Dimensions complexity, weights;
    uint64_t want;  // ignored when overflow
    bool overflow;
  };
  // The first row is 140*1 + 3*1000 + 1*1000 + 0*4 = 4140. The overflow rows separate the two
  // checks in ToGas: 2 * 2^63 fails in the multiplication, while 2^63 + 2^63 and max + 1 have
  // products that fit and fail in the addition.
  const Case cases[] = {
      {"create chain row", {140, 3, 1, 0}, {1, 1000, 1000, 4}, 4140, false},
      {"zero weights", {kMax, kMax, kMax, kMax}, {0, 0, 0, 0}, 0, false},
      {"max exactly", {kMax, 0, 0, 0}, {1, 0, 0, 0}, kMax, false},
      {"one product overflows", {0, 2, 0, 0}, {0, k2p63, 0, 0}, 0, true},
      {"two products sum past max", {1, 0, 0, 1}, {k2p63, 0, 0, k2p63}, 0, true},
      {"sum of max and one", {kMax, 1, 0, 0}, {1, 1, 0, 0}, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = c.complexity.ToGas(c.weights);
    if (c.overflow) {
      ASSERT_FALSE(got);
      EXPECT_TRUE(Is(got.error(), math::ErrOverflow));
      EXPECT_EQ(got.error().message(), "overflow");
    } else {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST(DimensionsTest, AddChecksEveryDimension) {
  Dimensions a{1, 2, 3, 4};
  // Two addends show that the sum accumulates: the first dimension is 1 + 10 + 100 = 111.
  auto sum = a.Add({Dimensions{10, 20, 30, 40}, Dimensions{100, 0, 0, 0}});
  ASSERT_TRUE(sum);
  EXPECT_EQ(*sum, (Dimensions{111, 22, 33, 44}));
  EXPECT_EQ(*a.Add({}), a);

  // The overflow sits in the last dimension, so a loop that stopped early would miss it.
  auto over = Dimensions{0, 0, 0, kMax}.Add({Dimensions{0, 0, 0, 1}});
  ASSERT_FALSE(over);
  EXPECT_TRUE(Is(over.error(), math::ErrOverflow));
}

TEST(CostTest, Products) {
  EXPECT_EQ(*Cost(kMax, 0), 0u);
  EXPECT_EQ(*Cost(0, kMax), 0u);
  EXPECT_EQ(*Cost(4140, 25), 103500u);
  EXPECT_TRUE(Is(Cost(k2p63, 2).error(), math::ErrOverflow));
}

TEST(ConfigTest, ReadsFullUint64RangeExactly) {
  Config c;
  ASSERT_TRUE(c.UnmarshalJSON(R"({"weights":[1,1000,18446744073709551615,4],
      "maxCapacity":18446744073709551615,"maxPerSecond":9007199254740993,
      "targetPerSecond":7,"minPrice":1,"excessConversionConstant":2164043,"extra":"ignored"})"));
  EXPECT_EQ(c.Weights, (Dimensions{1, 1000, kMax, 4}));
  EXPECT_EQ(c.MaxCapacity, kMax);
  // 2^53 + 1 is not representable as a double; it must survive.
  EXPECT_EQ(c.MaxPerSecond, 9007199254740993u);
  EXPECT_EQ(c.TargetPerSecond, 7u);
  EXPECT_EQ(c.MinPrice, 1u);
  EXPECT_EQ(c.ExcessConversionConstant, 2164043u);

  Config back;
  ASSERT_TRUE(back.UnmarshalJSON(c.MarshalJSON()));
  EXPECT_EQ(back, c);
}

// Nine different values make a swapped pair of arguments visible in the text.
TEST(ConfigTest, MarshalOrder) {
  Config c;
  c.Weights = {1, 2, 3, 4};
  c.MaxCapacity = 5;
  c.MaxPerSecond = 6;
  c.TargetPerSecond = 7;
  c.MinPrice = 8;
  c.ExcessConversionConstant = 9;
  EXPECT_EQ(c.MarshalJSON(),
            R"({"weights":[1,2,3,4],"maxCapacity":5,"maxPerSecond":6,"targetPerSecond":7,)"
            R"("minPrice":8,"excessConversionConstant":9})");
}

TEST(ConfigTest, RejectsBadInput) {
  // The weights rows cover a wrong count, a wrong container and a bad last element.
  // 18446744073709551616 is one above the maximum, and 1e3 and 1.0 are refused although their
  // values are whole. The last two texts fail in the parser, before any member is looked up.
  const char* bad[] = {
      R"({"weights":[1,2,3]})",
      R"({"weights":[1,2,3,4,5]})",
      R"({"weights":[]})",
      R"({"weights":{"0":1}})",
      R"({"weights":[1,2,3,-4]})",
      R"({"weights":[1,2,3,"4"]})",
      R"({"weights":[1,2,3,4.5]})",
      R"({"maxCapacity":18446744073709551616})",
      R"({"maxCapacity":-1})",
      R"({"maxCapacity":1e3})",
      R"({"maxCapacity":1.0})",
      R"({"minPrice":"1"})",
      R"({"minPrice":true})",
      R"([1,2])",
      R"({"minPrice":1)",
      "",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    Config c;
    // Non-default values make a partial write show. In the row ending in -4, three weights have
    // already been read when the fourth fails, and they must not reach the record.
    c.MinPrice = 77;
    c.Weights = {9, 9, 9, 9};
    auto r = c.UnmarshalJSON(text);
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), ErrInvalidFeeJSON));
    // A failed read leaves the record as it was.
    EXPECT_EQ(c.MinPrice, 77u);
    EXPECT_EQ(c.Weights, (Dimensions{9, 9, 9, 9}));
  }
}

TEST(ConfigTest, NullAndAbsentKeepValues) {
  Config c;
  c.MinPrice = 3;
  c.Weights = {1, 1, 1, 1};
  // A top-level null returns at once with success. The next text mixes null members with a real
  // one, so only MaxCapacity may change.
  ASSERT_TRUE(c.UnmarshalJSON("null"));
  ASSERT_TRUE(c.UnmarshalJSON(R"({"weights":null,"minPrice":null,"maxCapacity":10})"));
  EXPECT_EQ(c.MinPrice, 3u);
  EXPECT_EQ(c.Weights, (Dimensions{1, 1, 1, 1}));
  EXPECT_EQ(c.MaxCapacity, 10u);
}

TEST(StateTest, RoundTripAndErrors) {
  State s;
  ASSERT_TRUE(s.UnmarshalJSON(R"({"capacity":18446744073709551615,"excess":42})"));
  EXPECT_EQ(s.Capacity, kMax);
  EXPECT_EQ(s.Excess, 42u);
  EXPECT_EQ(s.MarshalJSON(), R"({"capacity":18446744073709551615,"excess":42})");
  EXPECT_FALSE(s.UnmarshalJSON(R"({"capacity":-5})"));
  EXPECT_FALSE(s.UnmarshalJSON(R"({"excess":0.5})"));
  EXPECT_FALSE(s.UnmarshalJSON(R"("x")"));
  // Still the value from the first read, after a negative number, a fraction and valid JSON that
  // is not an object.
  EXPECT_EQ(s.Capacity, kMax);
}

// Relies on gas Init having run earlier in the process, since nothing here fills maxUint64.
TEST(GasInitTest, MaxUint64) { EXPECT_EQ(maxUint64, mpz_class("18446744073709551615")); }

}  // namespace
}  // namespace kiv::node::vms::components::gas
