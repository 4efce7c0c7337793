// Statistics of a cache: hits, misses, admissions and evictions, and a
// histogram of how long evicted items lived.
#ifndef KIV_CACHE_TINYLFU_METRICS_H_
#define KIV_CACHE_TINYLFU_METRICS_H_

#include <atomic>
#include <cstdint>
#include <string>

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

  uint64_t Hits() const { return hits_.load(std::memory_order_relaxed); }
  uint64_t Misses() const { return misses_.load(std::memory_order_relaxed); }
  uint64_t KeysAdded() const { return keys_added_.load(std::memory_order_relaxed); }
  uint64_t KeysUpdated() const { return keys_updated_.load(std::memory_order_relaxed); }
  uint64_t KeysEvicted() const { return keys_evicted_.load(std::memory_order_relaxed); }
  uint64_t CostAdded() const { return cost_added_.load(std::memory_order_relaxed); }
  uint64_t CostEvicted() const { return cost_evicted_.load(std::memory_order_relaxed); }
  uint64_t SetsRejected() const { return sets_rejected_.load(std::memory_order_relaxed); }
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
  void RecordEvict(int64_t cost, int64_t added_at);

 private:
  const bool enabled_;
  std::atomic<uint64_t> hits_{0}, misses_{0}, keys_added_{0}, keys_updated_{0}, keys_evicted_{0};
  std::atomic<uint64_t> cost_added_{0}, cost_evicted_{0}, sets_rejected_{0};
  std::atomic<int64_t> life_count_{0}, life_sum_{0}, life_min_{0}, life_max_{0};
};

}  // namespace kiv::cache::tinylfu

#endif  // KIV_CACHE_TINYLFU_METRICS_H_
