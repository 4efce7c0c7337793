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
  return LifeHistogram{life_count_.load(), life_sum_.load(), life_min_.load(), life_max_.load()};
}

std::string Metrics::String() const {
  return fmt::format(
      "hit: {} miss: {} keys-added: {} keys-updated: {} keys-evicted: {} cost-added: {} "
      "cost-evicted: {} sets-rejected: {} hit-ratio: {:.2f}",
      Hits(), Misses(), KeysAdded(), KeysUpdated(), KeysEvicted(), CostAdded(), CostEvicted(),
      SetsRejected(), Ratio());
}

int64_t Metrics::Now() const {
  using namespace std::chrono;
  return duration_cast<seconds>(steady_clock::now().time_since_epoch()).count();
}

void Metrics::RecordHit() {
  if (enabled_) hits_.fetch_add(1, std::memory_order_relaxed);
}
void Metrics::RecordMiss() {
  if (enabled_) misses_.fetch_add(1, std::memory_order_relaxed);
}
void Metrics::RecordAdd(int64_t cost) {
  if (!enabled_) return;
  keys_added_.fetch_add(1, std::memory_order_relaxed);
  cost_added_.fetch_add(static_cast<uint64_t>(cost), std::memory_order_relaxed);
}
void Metrics::RecordUpdate() {
  if (enabled_) keys_updated_.fetch_add(1, std::memory_order_relaxed);
}
void Metrics::RecordRejected() {
  if (enabled_) sets_rejected_.fetch_add(1, std::memory_order_relaxed);
}
void Metrics::RecordEvict(int64_t cost, int64_t added_at) {
  if (!enabled_) return;
  keys_evicted_.fetch_add(1, std::memory_order_relaxed);
  cost_evicted_.fetch_add(static_cast<uint64_t>(cost), std::memory_order_relaxed);
  int64_t life = Now() - added_at;
  int64_t n = life_count_.fetch_add(1) + 1;
  life_sum_.fetch_add(life);
  if (n == 1 || life < life_min_.load()) life_min_.store(life);
  if (life > life_max_.load()) life_max_.store(life);
}

}  // namespace kiv::cache::tinylfu
