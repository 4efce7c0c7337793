/*
 * Checks recency order, replacement and capacity of the unlocked LRUCache, then clearing, the
 * eviction callback and use from several threads on the cache from cache/lru. The order cases
 * replay small scripts of operations against a capacity of three and compare both what was dropped
 * and what remains. The two classes report evictions differently: LRUCache returns the dropped
 * entry from Put, while the other calls a function given at construction.
 */
#include "container/lru_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "cache/lru/lru.h"

namespace kiv::container {
namespace {

// Empties the cache; the keys from least to most recently used.
std::vector<int> Drain(LRUCache<int, int>& c) {
  // Evict takes from the least recent end and returns nothing once the cache is empty, which ends
  // the loop.
  std::vector<int> out;
  while (auto e = c.Evict()) out.push_back(e->first);
  return out;
}

TEST(LRUCache, EvictionOrder) {
  const struct {
    const char* name;
    std::vector<std::pair<char, int>> ops;  // 'p' put k (value k*10), 'g' get k, 'd' delete k
    std::vector<int> want;                  // remaining keys, least recent first
    std::vector<int> evicted;
  } cases[] = {
      {"fills", {{'p', 1}, {'p', 2}, {'p', 3}}, {1, 2, 3}, {}},
      {"drops the oldest", {{'p', 1}, {'p', 2}, {'p', 3}, {'p', 4}}, {2, 3, 4}, {1}},
      {"get refreshes", {{'p', 1}, {'p', 2}, {'p', 3}, {'g', 1}, {'p', 4}}, {3, 1, 4}, {2}},
      {"put refreshes", {{'p', 1}, {'p', 2}, {'p', 3}, {'p', 1}, {'p', 4}, {'p', 5}}, {1, 4, 5},
       {2, 3}},
      {"miss keeps order", {{'p', 1}, {'p', 2}, {'g', 9}, {'p', 3}, {'p', 4}}, {2, 3, 4}, {1}},
      {"delete frees room", {{'p', 1}, {'p', 2}, {'p', 3}, {'d', 2}, {'p', 4}}, {1, 3, 4}, {}},
  };
  for (const auto& c : cases) {
    LRUCache<int, int> cache(3);
    std::vector<int> evicted;
    // In "get refreshes" the order before the last step is 2, 3, 1, because the get moved 1 to the
    // front; putting 4 therefore drops 2.
    for (auto [op, k] : c.ops) {
      if (op == 'p') {
        // Put returns an entry only when a new key pushes one out; replacing a key returns nothing
        // and so records nothing here.
        if (auto e = cache.Put(k, k * 10)) evicted.push_back(e->first);
      } else if (op == 'g') {
        cache.Get(k);
      } else {
        cache.Delete(k);
      }
    }
    EXPECT_EQ(evicted, c.evicted) << c.name;
    EXPECT_EQ(cache.Len(), c.want.size()) << c.name;
    for (int k : c.want) EXPECT_EQ(cache.Get(k), k * 10) << c.name;
    // The probes above made the list follow c.want's order again.
    EXPECT_EQ(Drain(cache), c.want) << c.name;
  }
}

TEST(LRUCache, GetMissAndReplace) {
  LRUCache<std::string, std::string> c(2);
  EXPECT_EQ(c.Get("a"), std::nullopt);
  c.Put("a", "1");
  c.Put("a", "2");
  EXPECT_EQ(c.Len(), 1u);
  EXPECT_EQ(c.Get("a"), "2");
  // A capacity of 0 is raised to 1, so the second put drops key 1.
  LRUCache<int, int> tiny(0);
  tiny.Put(1, 1);
  tiny.Put(2, 2);
  EXPECT_EQ(tiny.Len(), 1u);
  EXPECT_EQ(tiny.Get(2), 2);
}

TEST(LockedCache, ClearKeepsCapacityAndSkipsOnEvict) {
  int evictions = 0;
  cache::lru::Cache<int, int> c(2, [&](const int& k, const int& v) {
    EXPECT_EQ(k, 1);
    EXPECT_EQ(v, 10);
    ++evictions;
  });
  c.Put(1, 10);
  c.Put(2, 20);
  c.Put(3, 30);
  EXPECT_EQ(evictions, 1);
  EXPECT_EQ(c.Size(), 2u);
  // Clear drops keys 2 and 3 without running the callback, so the count stays at 1.
  c.Clear();
  EXPECT_EQ(c.Len(), 0u);
  EXPECT_EQ(evictions, 1);
  EXPECT_EQ(c.capacity(), 2);
  // Both puts fit in the emptied cache. An eviction here would also fail the callback's check that
  // the key is 1.
  c.Put(4, 40);
  c.Put(5, 50);
  EXPECT_EQ(c.Len(), 2u);
  EXPECT_EQ(c.Get(4), 40);
}

TEST(LockedCache, ConcurrentUse) {
  cache::lru::Cache<int, int> c(64);
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t) {
    ts.emplace_back([&c, t] {
      for (int i = 0; i < 2000; ++i) {
        // 7 and 200 share no factor, so any 200 consecutive values of i reach all 200 keys, enough
        // to fill the 64 places.
        c.Put((i * 7 + t) % 200, i);
        c.Get(i % 200);
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(c.Len(), 64u);
}

}  // namespace
}  // namespace kiv::container
