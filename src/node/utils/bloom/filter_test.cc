/*
 * Checks the two filters that Init fills and a default-constructed one.
 */
#include "node/utils/bloom/filter.h"

#include <gtest/gtest.h>

namespace kiv::node::utils::bloom {
namespace {

TEST(Filter, FullAndEmpty) {
  ASSERT_EQ(FullFilter.entries, std::vector<uint8_t>{0xFF});
  ASSERT_EQ(FullFilter.hashSeeds, std::vector<uint64_t>{0});
  // One byte leaves bit positions 0 to 7, all set or all clear, so the hash cannot affect the
  // answer.
  for (uint64_t h : {0ull, 1ull, 7ull, 0xdeadbeefull, ~0ull}) {
    EXPECT_TRUE(FullFilter.Contains(h)) << h;
    EXPECT_FALSE(EmptyFilter.Contains(h)) << h;
  }
  EXPECT_FALSE(ReadFilter{}.Contains(1));
}

}  // namespace
}  // namespace kiv::node::utils::bloom
