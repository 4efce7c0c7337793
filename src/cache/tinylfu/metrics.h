// Statistics of a cache: hits, misses, admissions and evictions, and a
// histogram of how long evicted items lived.
#ifndef KIV_CACHE_TINYLFU_METRICS_H_
#define KIV_CACHE_TINYLFU_METRICS_H_

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "cache/tinylfu/stripe.h"

namespace kiv::cache::tinylfu {

// Item lifetimes in whole seconds.
struct LifeHistogram {
  int64_t count = 0;
  int64_t sum = 0;
  int64_t min = 0;
  int64_t max = 0;
  std::string String() const;
};

class Metrics {
 public:
  explicit Metrics(bool enabled) : enabled_(enabled) {}

  uint64_t Hits() const { return Sum(kHits); }
  uint64_t Misses() const { return Sum(kMisses); }
  uint64_t KeysAdded() const { return Sum(kKeysAdded); }
  uint64_t KeysUpdated() const { return Sum(kKeysUpdated); }
  uint64_t KeysEvicted() const { return Sum(kKeysEvicted); }
  uint64_t CostAdded() const { return Sum(kCostAdded); }
  uint64_t CostEvicted() const { return Sum(kCostEvicted); }
  // Sets refused by the bound or the admission policy, or after Close.
  uint64_t SetsRejected() const { return Sum(kSetsRejected); }
  // Sets refused at once because too many were waiting to be applied.
  uint64_t SetsDropped() const { return Sum(kSetsDropped); }
  // Hits over all lookups; 0 before the first lookup.
  double Ratio() const;
  LifeHistogram LifeExpectancySeconds() const;
  // One line of every figure, for log lines.
  std::string String() const;

  // Recorded by the cache.
  int64_t Now() const;
  void RecordHit();
  void RecordMiss();
  void RecordAdd(int64_t cost);
  void RecordUpdate();
  void RecordRejected();
  void RecordDropped();
  void RecordEvict(int64_t cost, int64_t added_at);

 private:
  enum Counter { kHits, kMisses, kKeysAdded, kKeysUpdated, kKeysEvicted, kCostAdded, kCostEvicted,
                 kSetsRejected, kSetsDropped, kCounters };
  // Each thread adds to its own line; readers sum the lines.
  static constexpr size_t kStripes = 16;
  struct alignas(kLine) Stripe {
    std::array<std::atomic<uint64_t>, kCounters> v{};
  };

  void Add(Counter c, uint64_t n);
  uint64_t Sum(Counter c) const;

  const bool enabled_;
  std::array<Stripe, kStripes> stripes_{};
  alignas(kLine) std::atomic<int64_t> life_count_{0};
  std::atomic<int64_t> life_sum_{0};
  std::atomic<int64_t> life_min_{INT64_MAX}, life_max_{INT64_MIN};
};

}  // namespace kiv::cache::tinylfu

#endif  // KIV_CACHE_TINYLFU_METRICS_H_
