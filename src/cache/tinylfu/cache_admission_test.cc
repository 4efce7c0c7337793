// Admission under skewed traffic, against a plain LRU of the same bound. Each
// miss is followed by Set and Wait, so the runs are reproducible.
#include <gtest/gtest.h>

#include <list>
#include <unordered_map>
#include <vector>

#include "cache/tinylfu/cache.h"
#include "zipf/zipf.h"

namespace kiv::cache::tinylfu {
namespace {

// Hits of a least-recently-used cache of `capacity` unit-cost items.
double LruHitRatio(const std::vector<uint64_t>& trace, size_t capacity) {
  // The front of the list is the most recent key, and the map holds each key's list position.
  // splice moves a node without invalidating iterators, so a hit needs no map update.
  std::list<uint64_t> order;
  std::unordered_map<uint64_t, std::list<uint64_t>::iterator> where;
  size_t hits = 0;
  for (uint64_t key : trace) {
    auto it = where.find(key);
    if (it != where.end()) {
      ++hits;
      order.splice(order.begin(), order, it->second);
      continue;
    }
    order.push_front(key);
    where[key] = order.begin();
    // The new key goes in first, so size peaks at capacity + 1. The map entry is erased before
    // pop_back, while back() still names the victim.
    if (order.size() > capacity) {
      where.erase(order.back());
      order.pop_back();
    }
  }
  return static_cast<double>(hits) / static_cast<double>(trace.size());
}

// Plays the trace as a read-through caller would and returns hits over lookups; the trace must not
// be empty. A key the cache refuses simply misses again on its next turn.
double HitRatio(Cache<uint64_t>& c, const std::vector<uint64_t>& trace) {
  size_t hits = 0;
  for (uint64_t key : trace) {
    if (c.Get(key)) {
      ++hits;
      continue;
    }
    c.Set(key, key, 1);
    c.Wait();
  }
  return static_cast<double>(hits) / static_cast<double>(trace.size());
}

TEST(Admission, BeatsLruOnZipfTraffic) {
  struct Case {
    double s;
    size_t capacity;
  };
  for (const Case& k : {Case{0.8, 100}, Case{1.0, 200}}) {
    SCOPED_TRACE(k.s);
    const auto trace = zipf::Keys(10000, k.s, 20000, 42);
    auto c = std::move(*Cache<uint64_t>::New(
        {.num_counters = static_cast<int64_t>(k.capacity) * 10, .max_cost = static_cast<int64_t>(k.capacity),
         .metrics = true}));
    const double lru = LruHitRatio(trace, k.capacity);
    const double ours = HitRatio(*c, trace);
    EXPECT_GT(ours, lru + 0.05) << "ours " << ours << " lru " << lru;
    // HitRatio does one Get per trace entry and nothing else has read this cache, so its own
    // counters must give the same ratio.
    EXPECT_NEAR(c->GetMetrics()->Ratio(), ours, 1e-9);
  }
}

TEST(Admission, ASinglePassScanDoesNotFlushTheHotSet) {
  auto c = std::move(*Cache<uint64_t>::New({.num_counters = 2000, .max_cost = 100}));
  std::vector<uint64_t> warm;
  for (int round = 0; round < 5; ++round) {
    // 80 unit-cost keys fit under the bound of 100, and five rounds give each a history that the
    // scan's keys, seen once each, lack.
    for (uint64_t k = 0; k < 80; ++k) warm.push_back(k);
  }
  HitRatio(*c, warm);
  std::vector<uint64_t> scan;
  for (uint64_t k = 1000; k < 3000; ++k) scan.push_back(k);
  HitRatio(*c, scan);
  int kept = 0;
  for (uint64_t k = 0; k < 80; ++k) kept += c->Get(k).has_value();
  EXPECT_GE(kept, 75);  // an LRU would keep none
}

}  // namespace
}  // namespace kiv::cache::tinylfu
