/*
 * Checks what a caller of Cache can observe: which values Get returns, how often each value
 * reaches the exit hook, and what the metrics count. The fixture builds caches whose hook counts
 * into one shared tally, so a test can tell a held value from a released one. The tally is keyed
 * by value, not by cache key, so tests give different values to entries they need to tell apart.
 * Set only queues its work, so most tests call Wait before checking its effect.
 */
#include "cache/tinylfu/cache.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <string>

namespace kiv::cache::tinylfu {
namespace {

// Counts exit-hook calls per value.
class Released {
 public:
  void operator()(int& v) {
    // The hook can run on the cache's background task while the test thread reads the counts.
    std::lock_guard lock(mu_);
    ++calls_[v];
  }
  int Of(int v) {
    std::lock_guard lock(mu_);
    // Uses find because operator[] would insert an entry for a value that was never released.
    auto it = calls_.find(v);
    return it == calls_.end() ? 0 : it->second;
  }
  int Total() {
    std::lock_guard lock(mu_);
    int n = 0;
    for (auto& [v, c] : calls_) n += c;
    return n;
  }

 private:
  std::mutex mu_;
  std::map<int, int> calls_;
};

class CacheTest : public ::testing::Test {
 protected:
  std::unique_ptr<Cache<int>> Make(int64_t max_cost, bool metrics = true) {
    auto c = Cache<int>::New({.num_counters = 1000, .max_cost = max_cost, .metrics = metrics},
                             [this](int& v) { released_(v); });
    // EXPECT rather than ASSERT, since gtest's fatal assertions only work in functions returning
    // void.
    EXPECT_TRUE(c.has_value());
    return std::move(*c);
  }
  // The hook reaches this through the captured this pointer, so it must outlive the cache. Caches
  // are locals of the test body and are gone before the fixture is destroyed.
  Released released_;
};

TEST(CacheNew, RefusesABadConfig) {
  struct Case {
    int64_t counters, max_cost;
    const char* error;
  };
  for (const Case& c : {Case{0, 10, "NumCounters can't be zero"}, Case{-1, 10, "NumCounters can't be zero"},
                        Case{10, 0, "MaxCost can't be zero"}, Case{10, -3, "MaxCost can't be zero"}}) {
    auto r = Cache<int>::New({.num_counters = c.counters, .max_cost = c.max_cost});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), c.error);
  }
  // A zero batch size means unbatched, not an error.
  EXPECT_TRUE(Cache<int>::New({.num_counters = 1, .max_cost = 1, .buffer_items = 0}).has_value());
}

TEST_F(CacheTest, SetIsVisibleOnceApplied) {
  auto c = Make(10);
  EXPECT_TRUE(c->Set(1, 100, 1));
  c->Wait();
  EXPECT_EQ(c->Get(1), 100);
  EXPECT_EQ(c->Get(2), std::nullopt);
  EXPECT_EQ(c->MaxCost(), 10);
  EXPECT_EQ(released_.Total(), 0);
}

TEST_F(CacheTest, RefusedAtOnceNeverReachesTheHook) {
  struct Case {
    const char* name;
    int64_t cost;
    bool close_first;
  };
  for (const Case& k : {Case{"cost above the bound", 11, false}, Case{"negative cost", -1, false},
                        Case{"closed cache", 1, true}}) {
    SCOPED_TRACE(k.name);
    auto c = Make(10);
    if (k.close_first) c->Close();
    EXPECT_FALSE(c->Set(1, 7, k.cost));
    c->Wait();
    EXPECT_EQ(c->Get(1), std::nullopt);
    // Destroying the cache first means a value wrongly kept would be released here and show up in
    // the count.
    c.reset();
    EXPECT_EQ(released_.Of(7), 0);
  }
}

TEST_F(CacheTest, ReplacementReleasesTheOldValueOnce) {
  for (bool wait_between : {true, false}) {
    SCOPED_TRACE(wait_between ? "applied, then replaced" : "both queued");
    auto c = Make(10);
    // The tally survives both rounds, and the first cache releases 11 when it is destroyed, so the
    // second round uses 20 and 21.
    const int old_value = wait_between ? 10 : 20, new_value = old_value + 1;
    ASSERT_TRUE(c->Set(1, old_value, 1));
    if (wait_between) c->Wait();
    ASSERT_TRUE(c->Set(1, new_value, 3));
    c->Wait();
    EXPECT_EQ(c->Get(1), new_value);
    EXPECT_EQ(released_.Of(old_value), 1);
    EXPECT_EQ(released_.Of(new_value), 0);
    // The second Set counts as an update even if the first was still queued when it arrived.
    EXPECT_EQ(c->GetMetrics()->KeysUpdated(), 1u);
  }
}

TEST_F(CacheTest, ReplacementWithALargerCostMakesRoom) {
  auto c = Make(10);
  for (int k = 0; k < 10; ++k) ASSERT_TRUE(c->Set(k, k, 1));
  c->Wait();
  // The held cost would become 10 - 1 + 6 = 15, five over the bound, so five of the nine other
  // unit-cost keys must go and four stay.
  ASSERT_TRUE(c->Set(0, 100, 6));
  c->Wait();
  EXPECT_EQ(c->Get(0), 100);
  int held = 0;
  for (int k = 1; k < 10; ++k) held += c->Get(k).has_value();
  EXPECT_EQ(held, 4);
  EXPECT_EQ(released_.Total(), 6);  // the old value of 0 and five others
}

TEST_F(CacheTest, TheLargestCostsDoNotOverflow) {
  auto c = Make(INT64_MAX);
  ASSERT_TRUE(c->Set(1, 10, INT64_MAX));
  c->Wait();
  // Adding this cost to the cost already held would exceed int64, so the room check has to work
  // without forming that sum. Only one of the two values fits.
  ASSERT_TRUE(c->Set(2, 20, INT64_MAX));
  c->Wait();
  EXPECT_EQ(c->Get(2), 20);
  EXPECT_EQ(released_.Of(10), 1);
}

TEST_F(CacheTest, DelRemovesAtOnceAndUndoesAQueuedSet) {
  auto c = Make(10);
  ASSERT_TRUE(c->Set(1, 10, 1));
  c->Wait();
  c->Del(1);
  EXPECT_EQ(c->Get(1), std::nullopt);  // without Wait
  EXPECT_EQ(released_.Of(10), 1);
  c->Del(1);
  c->Del(99);

  ASSERT_TRUE(c->Set(2, 20, 1));
  c->Del(2);  // the Set may still be queued
  c->Wait();
  EXPECT_EQ(c->Get(2), std::nullopt);
  EXPECT_EQ(released_.Of(20), 1);

  // A Del issued before a Set of the same key must not cancel that later Set.
  c->Del(3);
  ASSERT_TRUE(c->Set(3, 30, 1));
  c->Wait();
  EXPECT_EQ(c->Get(3), 30);
  c.reset();
  EXPECT_EQ(released_.Of(30), 1);
}

TEST_F(CacheTest, ARareNewcomerIsAcceptedThenNotAdmitted) {
  auto c = Make(4);
  for (int k = 0; k < 4; ++k) {
    // These Gets all miss, but they give keys 0 to 3 a history of lookups. Key 9 has none, so it
    // loses when the full cache weighs it against them.
    for (int i = 0; i < 5; ++i) c->Get(k);
    ASSERT_TRUE(c->Set(k, k, 1));
  }
  c->Wait();
  EXPECT_TRUE(c->Set(9, 90, 1));  // accepted into the queue...
  c->Wait();
  EXPECT_EQ(released_.Of(90), 1);  // ...and released when refused
  for (int k = 0; k < 4; ++k) EXPECT_EQ(c->Get(k), k);
  // Turning a newcomer away counts as a rejection, not an eviction, although both end in the hook.
  EXPECT_EQ(c->GetMetrics()->SetsRejected(), 1u);
  EXPECT_EQ(c->GetMetrics()->KeysEvicted(), 0u);
}

TEST_F(CacheTest, ClearReleasesHeldAndQueuedValues) {
  auto c = Make(10);
  for (int k = 0; k < 5; ++k) ASSERT_TRUE(c->Set(k, k, 1));
  c->Wait();
  ASSERT_TRUE(c->Set(5, 5, 1));  // possibly still queued
  c->Clear();
  // Key 5 is covered whether its Set was applied or still queued when Clear ran: either way there
  // is exactly one release.
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(c->Get(k), std::nullopt);
    EXPECT_EQ(released_.Of(k), 1);
  }
  ASSERT_TRUE(c->Set(7, 7, 1));
  c->Wait();
  EXPECT_EQ(c->Get(7), 7);
}

TEST_F(CacheTest, CloseReleasesEverythingOnceThenRefuses) {
  auto c = Make(10);
  for (int k = 0; k < 5; ++k) ASSERT_TRUE(c->Set(k, k, 1));
  c->Wait();
  ASSERT_TRUE(c->Set(5, 5, 1));
  c->Close();
  // There is no Wait here, so Close itself must have released both held and queued values by the
  // time it returns.
  for (int k = 0; k < 6; ++k) EXPECT_EQ(released_.Of(k), 1);
  EXPECT_EQ(c->Get(0), std::nullopt);
  EXPECT_FALSE(c->Set(8, 8, 1));
  // After Close these calls must return without blocking and release nothing more. The total stays
  // at 6, for values 0 to 5, because 8 was refused.
  c->Del(1);
  c->Wait();
  c->Clear();
  c->Close();
  c.reset();
  EXPECT_EQ(released_.Total(), 6);
}

TEST_F(CacheTest, DestructorReleasesEverything) {
  auto c = Make(10);
  for (int k = 0; k < 5; ++k) ASSERT_TRUE(c->Set(k, k, 1));
  c.reset();
  EXPECT_EQ(released_.Total(), 5);
}

TEST(CacheDrop, TooManyQueuedSetsAreRefusedAtOnce) {
  // The background task is held inside the exit hook while sets pile up.
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, go = false;
  Released released;
  auto c = std::move(*Cache<int>::New({.num_counters = 100, .max_cost = 100, .metrics = true}, [&](int& v) {
    released(v);
    // Only the release of value 1 blocks; later releases pass straight through, so the task can
    // drain once it is let go.
    if (v != 1) return;
    std::unique_lock lock(mu);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return go; });
  }));
  ASSERT_TRUE(c->Set(0, 1, 1));
  c->Wait();
  ASSERT_TRUE(c->Set(0, 2, 1));  // replaces 1: the task blocks in the hook
  {
    std::unique_lock lock(mu);
    // Filling starts only once the task is known to be stuck; otherwise it could drain sets
    // meanwhile and the accepted count would vary.
    cv.wait(lock, [&] { return entered; });
  }
  // Waiting cost may reach the bound (100), the replacing set included.
  int accepted = 0;
  // The replacing set already accounts for 1 of the 100, so 100 to 198 are accepted, 99 values,
  // and 199 is the first refused.
  for (int v = 100; v < 300; ++v) {
    if (!c->Set(v, v, 1)) {
      EXPECT_EQ(v, 199);
      break;
    }
    ++accepted;
  }
  EXPECT_EQ(accepted, 99);
  EXPECT_EQ(c->GetMetrics()->SetsDropped(), 1u);
  {
    // Setting go under the lock keeps the change from falling between the hook's check of it and
    // its sleep, where the notify would be lost.
    std::lock_guard lock(mu);
    go = true;
  }
  cv.notify_all();
  c->Wait();
  EXPECT_TRUE(c->Set(300, 300, 1));  // room again
  c.reset();
  EXPECT_EQ(released.Of(199), 0);
  // Values 1 and 2, then 100 to 198, then 300: each accepted value is released once, whether or
  // not it was admitted.
  EXPECT_EQ(released.Total(), 2 + 99 + 1);
}

TEST_F(CacheTest, HeldCostStaysWithinTheBound) {
  // What the hook has not yet released, of what Set accepted, is what the
  // cache holds; once applied it never costs more than the bound.
  auto c = Make(100);
  std::mt19937_64 rng(3);
  std::map<int, int64_t> live;  // value -> cost
  int next = 0;
  for (int round = 0; round < 200; ++round) {
    for (int i = 0; i < 40; ++i) {
      // 64 keys at an average cost of 8.5 would need about 544, far over the bound of 100, so the
      // cache stays under pressure.
      const uint64_t key = rng() % 64;
      if (rng() % 5 == 0) {
        c->Del(key);
        continue;
      }
      if (c->Get(key)) continue;
      const int64_t cost = 1 + static_cast<int64_t>(rng() % 16);
      // Each attempt uses a fresh value, even after a refusal, so a release count belongs to one
      // Set. Refused values stay out of live because the hook never sees them.
      if (c->Set(key, next, cost)) live[next] = cost;
      ++next;
    }
    c->Wait();
    int64_t held = 0;
    for (auto it = live.begin(); it != live.end();) {
      if (released_.Of(it->first) > 0) {
        it = live.erase(it);
      } else {
        held += it->second;
        ++it;
      }
    }
    ASSERT_LE(held, 100) << "round " << round;
  }
}

TEST_F(CacheTest, MetricsCountEveryOutcome) {
  auto c = Make(3);
  for (int k = 0; k < 3; ++k) ASSERT_TRUE(c->Set(k, k, 1));
  c->Wait();
  c->Get(0);
  c->Get(1);
  c->Get(7);
  c->Set(1, 11, 1);  // update
  c->Set(5, 5, 9);   // above the bound
  c->Wait();
  c->Get(8);
  c->Get(8);
  c->Wait();
  // Cost 2 in a full cache of 3 pushes out two unit-cost keys. That gives 3 + 1 = 4 keys added, 3
  // + 2 = 5 cost added and 2 evicted.
  ASSERT_TRUE(c->Set(8, 8, 2));  // seen twice: more than any held key
  c->Wait();
  const Metrics& m = *c->GetMetrics();
  EXPECT_EQ(m.Hits(), 2u);
  EXPECT_EQ(m.Misses(), 3u);
  EXPECT_DOUBLE_EQ(m.Ratio(), 0.4);
  EXPECT_EQ(m.KeysUpdated(), 1u);
  EXPECT_EQ(m.SetsRejected(), 1u);
  EXPECT_EQ(m.SetsDropped(), 0u);
  EXPECT_EQ(c->Get(8), 8);
  EXPECT_EQ(m.KeysAdded(), 4u);
  EXPECT_EQ(m.CostAdded(), 5u);
  EXPECT_EQ(m.KeysEvicted(), 2u);
  EXPECT_EQ(m.CostEvicted(), 2u);
  // Lives are in whole seconds and this test is quick, so only relations that hold for any timing
  // are checked.
  const LifeHistogram life = m.LifeExpectancySeconds();
  EXPECT_EQ(life.count, 2);
  EXPECT_GE(life.min, 0);
  EXPECT_LE(life.min, life.max);
  EXPECT_LE(life.sum, 2 * life.max);
  // The Get(8) above raised hits from 2 to 3, so the ratio is now 3 / 6.
  EXPECT_EQ(m.String(),
            "hit: 3 miss: 3 keys-added: 4 keys-updated: 1 keys-evicted: 2 cost-added: 5 "
            "cost-evicted: 2 sets-rejected: 1 sets-dropped: 0 hit-ratio: 0.50");
}

TEST(CacheMetrics, EmptyAndDisabled) {
  auto on = std::move(*Cache<int>::New({.num_counters = 10, .max_cost = 10, .metrics = true}));
  EXPECT_EQ(on->GetMetrics()->Ratio(), 0);
  const LifeHistogram life = on->GetMetrics()->LifeExpectancySeconds();
  EXPECT_EQ(life.String(), "{count: 0, sum: 0, min: 0, max: 0}");
  auto off = std::move(*Cache<int>::New({.num_counters = 10, .max_cost = 10}));
  EXPECT_EQ(off->GetMetrics(), nullptr);
}

}  // namespace
}  // namespace kiv::cache::tinylfu
