// The cost-bounded cache against one LRU behind one mutex (the cache's first,
// simple implementation), on Zipf-distributed keys at 1, 4 and 8 threads:
// Get (with Set on a miss, as the store reads blocks) and Set alone. Both
// hold 5% of the key space at unit cost; hit_ratio is the share of Gets that
// hit, refused the share of Sets refused at once (the cache refuses sets
// while its background task is that far behind), accepted the rate of the
// others.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "cache/tinylfu/cache.h"
#include "zipf/zipf.h"

namespace {

using kiv::cache::tinylfu::Cache;
using kiv::cache::tinylfu::Config;

// The baseline: every operation takes one mutex; eviction is strict LRU.
template <class V>
class LockedLru {
 public:
  explicit LockedLru(int64_t max_cost) : max_cost_(max_cost) {}

  std::optional<V> Get(uint64_t key) {
    std::lock_guard lock(mu_);
    auto it = items_.find(key);
    if (it == items_.end()) return std::nullopt;
    order_.splice(order_.begin(), order_, it->second.pos);
    return it->second.value;
  }

  bool Set(uint64_t key, V value, int64_t cost) {
    std::lock_guard lock(mu_);
    if (cost > max_cost_) return false;
    auto it = items_.find(key);
    if (it != items_.end()) {
      used_ -= it->second.cost;
      it->second.value = std::move(value);
      it->second.cost = cost;
      order_.splice(order_.begin(), order_, it->second.pos);
    } else {
      order_.push_front(key);
      items_.emplace(key, Item{std::move(value), cost, order_.begin()});
    }
    used_ += cost;
    while (used_ > max_cost_ && !order_.empty()) {
      auto victim = items_.find(order_.back());
      used_ -= victim->second.cost;
      order_.pop_back();
      items_.erase(victim);
    }
    return true;
  }

  void Wait() {}

 private:
  struct Item {
    V value;
    int64_t cost;
    std::list<uint64_t>::iterator pos;
  };
  const int64_t max_cost_;
  std::mutex mu_;
  int64_t used_ = 0;
  std::list<uint64_t> order_;
  std::unordered_map<uint64_t, Item> items_;
};

constexpr uint64_t kKeys = 1'000'000;
constexpr int64_t kCapacity = kKeys / 20;
constexpr size_t kTrace = size_t{1} << 20;  // per thread, a power of two

// One trace per thread, each from its own seed.
const std::vector<uint64_t>& Trace(int thread) {
  static std::vector<std::vector<uint64_t>> traces = [] {
    std::vector<std::vector<uint64_t>> t;
    for (int i = 0; i < 8; ++i) t.push_back(kiv::zipf::Keys(kKeys, 1.0, kTrace, 100 + static_cast<uint64_t>(i)));
    return t;
  }();
  return traces[static_cast<size_t>(thread) % traces.size()];
}

struct Tinylfu {
  static std::unique_ptr<Cache<uint64_t>> Make() {
    return std::move(*Cache<uint64_t>::New(
        Config{.num_counters = kCapacity * 10, .max_cost = kCapacity, .buffer_items = 64, .metrics = true}));
  }
};
struct Lru {
  static std::unique_ptr<LockedLru<uint64_t>> Make() { return std::make_unique<LockedLru<uint64_t>>(kCapacity); }
};

template <class Impl>
using CacheOf = typename decltype(Impl::Make())::element_type;

// Made by thread 0 before the timed loop, dropped by it after (every
// thread has left the loop by then).
template <class Impl>
std::unique_ptr<CacheOf<Impl>> shared;

template <class Impl>
void Setup(bool warm) {
  shared<Impl> = Impl::Make();
  if (!warm) return;
  for (uint64_t key : Trace(7)) {
    if (!shared<Impl>->Get(key)) shared<Impl>->Set(key, key, 1);
  }
  shared<Impl>->Wait();
}

template <class Impl>
void BM_Get(benchmark::State& state) {
  if (state.thread_index() == 0) Setup<Impl>(true);
  const auto& trace = Trace(state.thread_index());
  size_t i = 0;
  int64_t hits = 0, gets = 0;
  for (auto _ : state) {
    const uint64_t key = trace[i++ & (kTrace - 1)];
    auto v = shared<Impl>->Get(key);
    ++gets;
    if (v) {
      ++hits;
      benchmark::DoNotOptimize(*v);
    } else {
      shared<Impl>->Set(key, key, 1);
    }
  }
  if (state.thread_index() == 0) shared<Impl>.reset();
  state.SetItemsProcessed(state.iterations());
  state.counters["hit_ratio"] =
      benchmark::Counter(static_cast<double>(hits) / static_cast<double>(gets), benchmark::Counter::kAvgThreads);
}

template <class Impl>
void BM_Set(benchmark::State& state) {
  if (state.thread_index() == 0) Setup<Impl>(false);
  const auto& trace = Trace(state.thread_index());
  size_t i = 0;
  int64_t refused = 0, sets = 0;
  for (auto _ : state) {
    const uint64_t key = trace[i++ & (kTrace - 1)];
    refused += !shared<Impl>->Set(key, key, 1);
    ++sets;
  }
  if (state.thread_index() == 0) shared<Impl>.reset();
  state.SetItemsProcessed(state.iterations());
  state.counters["refused"] =
      benchmark::Counter(static_cast<double>(refused) / static_cast<double>(sets), benchmark::Counter::kAvgThreads);
  state.counters["accepted"] = benchmark::Counter(static_cast<double>(sets - refused), benchmark::Counter::kIsRate);
}

BENCHMARK_TEMPLATE(BM_Get, Tinylfu)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Get, Lru)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Set, Tinylfu)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Set, Lru)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

}  // namespace
