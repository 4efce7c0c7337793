// The exit hook under concurrent use, with values reference-counted the way
// the store counts its blocks: the cache holds one reference, its exit hook
// drops it, and a reader that found a value may take another only while the
// count is above zero.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <ostream>
#include <random>
#include <thread>
#include <vector>

#include "cache/tinylfu/cache.h"

namespace kiv::cache::tinylfu {
namespace {

struct Block {
  uint64_t key;
  size_t id;
  int64_t cost;
  std::atomic<int> refs{1};  // the cache's

  bool IncrRef() {
    int n = refs.load();
    while (n > 0) {
      if (refs.compare_exchange_weak(n, n + 1)) return true;
    }
    return false;
  }
};
using Handle = std::shared_ptr<Block>;

struct Case {
  const char* name;
  int64_t max_cost;
  bool close_midway;  // Close while the workers still run
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ExitHookTest : public ::testing::TestWithParam<Case> {};

TEST_P(ExitHookTest, EveryAcceptedValueIsReleasedExactlyOnce) {
  constexpr int kThreads = 4;
  constexpr int kOps = 20000;
  constexpr size_t kIds = kThreads * kOps;
  std::vector<std::atomic<int>> released(kIds);
  std::vector<std::atomic<int>> accepted(kIds);
  std::vector<int64_t> costs(kIds);  // each written by the thread that made the value
  std::atomic<bool> bad_release{false};

  auto made = Cache<Handle>::New({.num_counters = 4096, .max_cost = GetParam().max_cost, .metrics = true},
                                 [&](Handle& h) {
                                   released[h->id].fetch_add(1);
                                   if (h->refs.fetch_sub(1) < 1) bad_release = true;
                                 });
  ASSERT_TRUE(made.has_value());
  std::unique_ptr<Cache<Handle>> cache = std::move(*made);
  std::atomic<int> done_ops{0};
  std::atomic<uint64_t> sets{0};
  std::atomic<bool> wrong_value{false};

  auto worker = [&](int t) {
    std::mt19937_64 rng(static_cast<uint64_t>(t) + 1);
    for (int i = 0; i < kOps; ++i) {
      const uint64_t key = rng() % 512;
      const unsigned op = static_cast<unsigned>(rng() % 100);
      if (op < 50) {
        if (auto h = cache->Get(key)) {
          if ((*h)->key != key) wrong_value = true;
          if ((*h)->IncrRef()) (*h)->refs.fetch_sub(1);  // use, then release
        }
      } else if (op < 88) {
        const size_t id = static_cast<size_t>(t) * kOps + static_cast<size_t>(i);
        auto h = std::make_shared<Block>(key, id, 1 + static_cast<int64_t>(rng() % 8));
        sets.fetch_add(1);
        costs[id] = h->cost;
        if (cache->Set(key, h, h->cost)) accepted[id] = 1;
      } else if (op < 98) {
        cache->Del(key);
      } else if (op < 99) {
        cache->Wait();
      } else if (t == 0 && i % 50 == 0) {
        cache->Clear();
      }
      done_ops.fetch_add(1);
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(worker, t);
  if (GetParam().close_midway) {
    while (done_ops.load() < kThreads * kOps / 2) std::this_thread::yield();
    cache->Close();
  }
  for (auto& th : threads) th.join();
  if (!GetParam().close_midway) {
    // Once everything is applied, what is not yet released is what the cache
    // holds, within the bound.
    cache->Wait();
    int64_t held = 0;
    for (size_t id = 0; id < kIds; ++id) {
      if (accepted[id].load() && released[id].load() == 0) held += costs[id];
    }
    EXPECT_LE(held, GetParam().max_cost);
  }
  cache->Close();

  EXPECT_FALSE(bad_release);
  EXPECT_FALSE(wrong_value);
  size_t kept = 0;
  for (size_t id = 0; id < kIds; ++id) {
    kept += accepted[id].load();
    ASSERT_EQ(released[id].load(), accepted[id].load()) << "value " << id;
  }
  EXPECT_GT(kept, 0u);
  const Metrics& m = *cache->GetMetrics();
  EXPECT_GT(m.Hits(), 0u);
  // Every Set ends one way: added, updated, refused by the policy, or
  // refused at once.
  EXPECT_EQ(m.KeysAdded() + m.KeysUpdated() + m.SetsRejected() + m.SetsDropped(), sets.load());
}

INSTANTIATE_TEST_SUITE_P(Cache, ExitHookTest,
                         ::testing::Values(Case{"tight", 32, false}, Case{"roomy", 4096, false},
                                           Case{"close_midway", 64, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kiv::cache::tinylfu
