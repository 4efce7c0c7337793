// LRU cache Get/Put at the public-key cache's capacity, and Set membership.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "cache/lru/lru.h"
#include "container/lru_cache.h"
#include "math/set/set.h"

namespace {

// Times two LRU caches and a set on keys prepared before the timed loops. The hit case cycles
// through exactly as many keys as the cache holds, the others through twice as many, so the ratio
// of keys to capacity decides what is measured.
constexpr int64_t kCapacity = 2048;

std::vector<std::string> Keys(size_t n) {
  std::vector<std::string> keys;
  keys.reserve(n);
  // The multiplier spreads the numbers while keeping them distinct: 1 gives 2654435761 and 2 gives
  // 5308871522.
  for (size_t i = 0; i < n; ++i) keys.push_back("pubkey-" + std::to_string(i * 2654435761u));
  return keys;
}

void BM_LRUGetHit(benchmark::State& state) {
  kiv::container::LRUCache<std::string, int> c(kCapacity);
  auto keys = Keys(kCapacity);
  for (size_t i = 0; i < keys.size(); ++i) c.Put(keys[i], static_cast<int>(i));
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(c.Get(keys[i]));
    i = (i + 1) % keys.size();
  }
}
BENCHMARK(BM_LRUGetHit);

// Every Put misses and evicts: the cache is full and the keys cycle through
// twice its capacity.
void BM_LRUPutEvict(benchmark::State& state) {
  kiv::container::LRUCache<std::string, int> c(kCapacity);
  auto keys = Keys(2 * kCapacity);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(c.Put(keys[i], 1));
    i = (i + 1) % keys.size();
  }
}
BENCHMARK(BM_LRUPutEvict);

void BM_LockedLRUGetPut(benchmark::State& state) {
  kiv::cache::lru::Cache<std::string, int> c(kCapacity);
  auto keys = Keys(2 * kCapacity);
  size_t i = 0;
  for (auto _ : state) {
    c.Put(keys[i], 1);
    // Looks seven keys ahead of the Put, at a key last written 4,089 Puts earlier and so beyond
    // the 2,048 entries held.
    benchmark::DoNotOptimize(c.Get(keys[(i + 7) % keys.size()]));
    i = (i + 1) % keys.size();
  }
}
BENCHMARK(BM_LockedLRUGetPut)->Threads(1)->Threads(4);

void BM_SetContains(benchmark::State& state) {
  auto s = kiv::math::set::NewSet<uint64_t>(1024);
  for (uint64_t i = 0; i < 1024; ++i) s.Add(i * 7919);
  uint64_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.Contains(i * 7919));
    // Runs over 2,048 values of which the first 1,024 were added, so half the lookups hit and half
    // miss.
    i = (i + 1) & 2047;
  }
}
BENCHMARK(BM_SetContains);

}  // namespace
