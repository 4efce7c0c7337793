/*
 * Keeps the cache's event counters and the lifetimes of evicted entries. Recording adds to one of
 * several stripes picked by thread, which spreads contention, and reading sums the stripes. Totals
 * read while other threads record are therefore not a single snapshot.
 */
#include "cache/tinylfu/metrics.h"

#include <chrono>

#include <fmt/format.h>

namespace kiv::cache::tinylfu {

std::string LifeHistogram::String() const {
  return fmt::format("{{count: {}, sum: {}, min: {}, max: {}}}", count, sum, min, max);
}

double Metrics::Ratio() const {
  uint64_t h = Hits(), m = Misses();
  if (h + m == 0) return 0;
  return static_cast<double>(h) / static_cast<double>(h + m);
}

LifeHistogram Metrics::LifeExpectancySeconds() const {
  const int64_t count = life_count_.load();
  // Before any eviction there is no minimum or maximum to report, so an empty histogram is
  // returned.
  if (count == 0) return LifeHistogram{};
  return LifeHistogram{count, life_sum_.load(), life_min_.load(), life_max_.load()};
}

std::string Metrics::String() const {
  return fmt::format(
      "hit: {} miss: {} keys-added: {} keys-updated: {} keys-evicted: {} cost-added: {} "
      "cost-evicted: {} sets-rejected: {} sets-dropped: {} hit-ratio: {:.2f}",
      Hits(), Misses(), KeysAdded(), KeysUpdated(), KeysEvicted(), CostAdded(), CostEvicted(),
      SetsRejected(), SetsDropped(), Ratio());
}

int64_t Metrics::Now() const {
  using namespace std::chrono;
  // The steady clock ignores wall-clock changes. added_at must come from this same clock for the
  // subtraction in RecordEvict to mean anything.
  return duration_cast<seconds>(steady_clock::now().time_since_epoch()).count();
}

void Metrics::Add(Counter c, uint64_t n) {
  // Threads can share a stripe, so the add must be atomic; relaxed order is enough because no
  // other data is published through these counters.
  stripes_[ThreadStripe() % kStripes].v[c].fetch_add(n, std::memory_order_relaxed);
}

uint64_t Metrics::Sum(Counter c) const {
  uint64_t total = 0;
  for (const auto& s : stripes_) total += s.v[c].load(std::memory_order_relaxed);
  return total;
}

void Metrics::RecordHit() {
  if (enabled_) Add(kHits, 1);
}
void Metrics::RecordMiss() {
  if (enabled_) Add(kMisses, 1);
}
void Metrics::RecordAdd(int64_t cost) {
  if (!enabled_) return;
  Add(kKeysAdded, 1);
  Add(kCostAdded, static_cast<uint64_t>(cost));
}
void Metrics::RecordUpdate() {
  if (enabled_) Add(kKeysUpdated, 1);
}
void Metrics::RecordRejected() {
  if (enabled_) Add(kSetsRejected, 1);
}
void Metrics::RecordDropped() {
  if (enabled_) Add(kSetsDropped, 1);
}
void Metrics::RecordEvict(int64_t cost, int64_t added_at) {
  if (!enabled_) return;
  Add(kKeysEvicted, 1);
  Add(kCostEvicted, static_cast<uint64_t>(cost));
  const int64_t life = Now() - added_at;
  life_count_.fetch_add(1);
  life_sum_.fetch_add(life);
  int64_t cur = life_min_.load();
  // A failed exchange reloads cur. With life 3 and cur 5, if another thread stores 2 first, cur
  // becomes 2 and the loop ends.
  while (life < cur && !life_min_.compare_exchange_weak(cur, life)) {
  }
  cur = life_max_.load();
  while (life > cur && !life_max_.compare_exchange_weak(cur, life)) {
  }
}

}  // namespace kiv::cache::tinylfu
