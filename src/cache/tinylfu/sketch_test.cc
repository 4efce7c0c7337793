/*
 * Checks the sketch's error bounds and the doorkeeper's membership answers. Crowded sketches are
 * held to a lower bound, while sparse ones must count exactly. Keys and hashing are fixed, so each
 * run sees the same collisions.
 */
#include "cache/tinylfu/sketch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "cache/tinylfu/doorkeeper.h"

namespace kiv::cache::tinylfu {
namespace {

TEST(Sketch, NeverUndercountsAndSaturates) {
  // Far more keys than counters, so rows collide; the minimum still never
  // falls below a key's true count.
  Sketch s(256);
  std::vector<int> truth(2000);
  for (int round = 0; round < 20; ++round) {
    // The stride visits keys 0, 1, 3, 7, 8, 10 and so on, the same in every round. Visited keys
    // reach 20, past saturation, and the others stay at 0.
    for (uint64_t k = 0; k < truth.size(); k += 1 + k % 7) {
      s.Increment(k);
      ++truth[k];
    }
  }
  for (uint64_t k = 0; k < truth.size(); ++k) EXPECT_GE(s.Estimate(k), std::min(truth[k], 15)) << k;
  for (int i = 0; i < 40; ++i) s.Increment(1u << 20);
  EXPECT_EQ(s.Estimate(1u << 20), 15);
}

TEST(Sketch, SparseCountsAreExactHalvingAndClear) {
  Sketch s(1 << 12);
  for (uint64_t k = 1; k <= 10; ++k) {
    for (uint64_t i = 0; i < k; ++i) s.Increment(k << 32);  // keys that differ only high up
  }
  for (uint64_t k = 1; k <= 10; ++k) EXPECT_EQ(s.Estimate(k << 32), static_cast<int>(k));
  s.Halve();
  // Odd counts round down: 7 becomes 3, and 1 becomes 0.
  for (uint64_t k = 1; k <= 10; ++k) EXPECT_EQ(s.Estimate(k << 32), static_cast<int>(k / 2));
  s.Clear();
  for (uint64_t k = 1; k <= 10; ++k) EXPECT_EQ(s.Estimate(k << 32), 0);
}

TEST(Sketch, WidthIsAPowerOfTwoWithinBounds) {
  struct Case {
    int64_t counters;
    uint64_t width;
  };
  // Negative and tiny requests are raised to the minimum width of 16.
  for (const Case& c : {Case{-5, 16}, Case{1, 16}, Case{17, 32}, Case{1000, 1024}, Case{1024, 1024}}) {
    EXPECT_EQ(Sketch(c.counters).Width(), c.width) << c.counters;
  }
}

TEST(Doorkeeper, RemembersAddedKeysWithFewFalsePositives) {
  Doorkeeper d(1000);
  for (uint64_t k = 0; k < 1000; ++k) EXPECT_FALSE(d.Add(k * 4096)) << k;
  for (uint64_t k = 0; k < 1000; ++k) {
    EXPECT_TRUE(d.Has(k * 4096));
    EXPECT_TRUE(d.Add(k * 4096));
  }
  int false_positives = 0;
  // These keys were never added, so each hit is a false positive.
  for (uint64_t k = 0; k < 10000; ++k) false_positives += d.Has(k * 4096 + 1);
  EXPECT_LT(false_positives, 300);  // designed for about 1%
  d.Clear();
  for (uint64_t k = 0; k < 1000; ++k) EXPECT_FALSE(d.Has(k * 4096));
}

}  // namespace
}  // namespace kiv::cache::tinylfu
