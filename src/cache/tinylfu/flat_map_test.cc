/*
 * Tests FlatMap first with a few fixed calls, then with long random runs of Put and Take mirrored
 * in a std::unordered_map. Return values and sizes are compared at each step, full contents
 * periodically.
 */
#include "cache/tinylfu/flat_map.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_map>

namespace kiv::cache::tinylfu {
namespace {

TEST(FlatMap, PutFindTake) {
  FlatMap<std::string> m;
  EXPECT_EQ(m.Find(1), nullptr);
  EXPECT_EQ(m.Take(1), std::nullopt);
  EXPECT_EQ(m.Put(1, "one"), std::nullopt);
  EXPECT_EQ(m.Put(1, "uno"), "one");
  ASSERT_NE(m.Find(1), nullptr);
  EXPECT_EQ(*m.Find(1), "uno");
  EXPECT_EQ(m.size(), 1u);
  EXPECT_EQ(m.Take(1), "uno");
  EXPECT_EQ(m.Find(1), nullptr);
  EXPECT_EQ(m.size(), 0u);
}

// Against a node map, with few keys in a small table so that probe runs
// are long and wrap around the end, through growth and removal.
TEST(FlatMap, AgreesWithAReferenceMap) {
  // Five keys stay near the minimum table, where the fifth needs (4 + 1) * 2 = 10 slots and
  // doubles it from 8; 3000 keys force repeated growth.
  for (uint64_t keys : {5u, 40u, 3000u}) {
    SCOPED_TRACE(keys);
    FlatMap<std::string> m;
    std::unordered_map<uint64_t, std::string> ref;
    std::mt19937_64 rng(keys);
    for (int i = 0; i < 20000; ++i) {
      // Repeats the index in both 32-bit halves: 3 becomes 0x300000003.
      const uint64_t key = rng() % keys * 0x100000001ull;  // structured keys
      const std::string value = std::to_string(i);
      if (rng() % 3 == 0) {
        auto it = ref.find(key);
        std::optional<std::string> want;
        if (it != ref.end()) {
          want = it->second;
          ref.erase(it);
        }
        ASSERT_EQ(m.Take(key), want);
      } else {
        auto it = ref.find(key);
        std::optional<std::string> want;
        if (it != ref.end()) want = it->second;
        ASSERT_EQ(m.Put(key, std::string(value)), want);
        ref[key] = value;
      }
      ASSERT_EQ(m.size(), ref.size());
      // Looks up the whole key range, absent keys included, to catch an entry that a removal's
      // shifting made unreachable. Doing so every step would be slow.
      if (i % 97 == 0) {
        for (uint64_t k = 0; k < keys; ++k) {
          const uint64_t probe = k * 0x100000001ull;
          auto it = ref.find(probe);
          const std::string* got = m.Find(probe);
          ASSERT_EQ(got != nullptr, it != ref.end()) << probe;
          if (got) {
            ASSERT_EQ(*got, it->second);
          }
        }
      }
    }
    size_t seen = 0;
    m.ForEach([&](uint64_t k, std::string& v) {
      ++seen;
      // at() throws for a key the reference lacks; the count below catches skipped entries.
      EXPECT_EQ(ref.at(k), v);
    });
    EXPECT_EQ(seen, ref.size());
  }
}

}  // namespace
}  // namespace kiv::cache::tinylfu
