/*
 * Drives Policy directly, with access records standing in for cache traffic. Most cases start from
 * Full, which returns a policy exactly at its bound, so that the next admission has to find
 * victims. Admission, cost updates, removal, ageing and extreme bounds each have a test. The last
 * one runs a long random sequence and compares Used with a cost total kept independently.
 */
#include "cache/tinylfu/policy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <vector>

namespace kiv::cache::tinylfu {
namespace {

std::vector<uint64_t> Repeat(uint64_t key, int n) { return std::vector<uint64_t>(static_cast<size_t>(n), key); }

// A policy full of ten keys of cost 1, each accessed `hits` times.
Policy Full(int hits) {
  // The window of 1024 records is far longer than any test using this helper feeds in (Full(9)
  // makes 90), so no halving disturbs the estimates.
  Policy p(1024, 10);
  std::vector<Victim> out;
  for (uint64_t k = 0; k < 10; ++k) {
    p.Record(Repeat(k, hits));
    EXPECT_TRUE(p.Admit(k, 1, 0, out));
  }
  EXPECT_TRUE(out.empty());
  return p;
}

std::set<uint64_t> Held(const Policy& p, uint64_t below) {
  std::set<uint64_t> held;
  for (uint64_t k = 0; k < below; ++k) {
    if (p.Has(k)) held.insert(k);
  }
  return held;
}

TEST(Policy, AdmitsByFrequencyAgainstSampledVictims) {
  struct Case {
    const char* name;
    int held_hits;
    int newcomer_hits;
    int64_t cost;
    bool admitted;
    size_t victims;
  };
  // With the policy full, needed equals the newcomer's cost: the cost of 4 takes four victims of
  // cost 1. In the tie, 3 is not below 3, so the newcomer enters. Cost 11 is turned away before
  // any sampling, however frequent the key.
  const Case cases[] = {
      {"a frequent newcomer evicts one", 2, 5, 1, true, 1},
      {"an equal newcomer wins the tie", 3, 3, 1, true, 1},
      {"a rare newcomer is refused", 5, 1, 1, false, 0},
      {"a large frequent newcomer evicts several", 1, 5, 4, true, 4},
      {"a cost above the bound is refused", 0, 9, 11, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Policy p = Full(c.held_hits);
    const auto before = Held(p, 10);
    p.Record(Repeat(99, c.newcomer_hits));
    std::vector<Victim> out;
    EXPECT_EQ(p.Admit(99, c.cost, 7, out), c.admitted);
    EXPECT_EQ(out.size(), c.victims);
    EXPECT_EQ(p.Has(99), c.admitted);
    EXPECT_LE(p.Used(), 10);
    for (const Victim& v : out) {
      EXPECT_EQ(v.cost, 1);
      EXPECT_FALSE(p.Has(v.key));
    }
    if (!c.admitted) {
      EXPECT_EQ(Held(p, 10), before);  // a refusal leaves everything held
    }
  }
}

TEST(Policy, OnlyAColderKeyMakesWayForANewcomer) {
  // Nine hot keys and one cold one. Each try samples five of the ten: when
  // the cold key is drawn it leaves and the newcomer enters; otherwise the
  // newcomer is refused and nothing changes. No try evicts a hot key.
  Policy p(1 << 12, 10);
  std::vector<Victim> out;
  for (uint64_t k = 0; k < 10; ++k) {
    p.Record(Repeat(k, k == 3 ? 1 : 8));
    ASSERT_TRUE(p.Admit(k, 1, 0, out));
  }
  p.Record(Repeat(100, 4));
  int tries = 0;
  // The newcomer's estimate of 4 lies between the cold key's 1 and the hot keys' 8. Five draws all
  // miss the cold key with probability 0.9^5, about 0.59, so fifty refusals in a row are
  // practically impossible.
  while (!p.Admit(100, 1, 0, out)) {
    ASSERT_TRUE(out.empty());
    ASSERT_EQ(p.Len(), 10u);
    ASSERT_LT(++tries, 50);
  }
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].key, 3u);
}

TEST(Policy, UpdateChangesCostAndMakesRoomWithoutAContest) {
  Policy p = Full(9);
  std::vector<Victim> out;
  p.Update(4, 5, out);  // +4 over the bound of 10
  EXPECT_EQ(out.size(), 4u);
  EXPECT_TRUE(p.Has(4));
  EXPECT_EQ(p.Used(), 10);
  out.clear();
  p.Update(4, 1, out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(p.Used(), 6);
  // Used is 6 here; without key 4's own cost it is 5, and the five other keys must all leave
  // before 10 fits.
  p.Update(4, 10, out);  // takes the whole bound
  EXPECT_EQ(p.Len(), 1u);
  EXPECT_EQ(p.Used(), 10);
}

TEST(Policy, RemoveAndClear) {
  Policy p = Full(2);
  p.Remove(3);
  // Removing a key again, or one that was never held, must not lower Used a second time.
  p.Remove(3);
  p.Remove(42);
  EXPECT_FALSE(p.Has(3));
  EXPECT_EQ(p.Used(), 9);
  std::vector<Victim> out;
  EXPECT_TRUE(p.Admit(50, 1, 0, out));  // room again, no contest
  EXPECT_TRUE(out.empty());
  p.Clear();
  EXPECT_EQ(p.Len(), 0u);
  EXPECT_EQ(p.Used(), 0);
  EXPECT_EQ(p.Estimate(0), 0);
}

TEST(Policy, FrequenciesAgeAfterTheSampleWindow) {
  Policy p(64, 10);
  // Leaves one access in the doorkeeper and eleven in the sketch. The 52nd of the other keys below
  // completes the window of 64, and 11 halves to 5.
  p.Record(Repeat(7, 12));
  const int fresh = p.Estimate(7);
  EXPECT_GE(fresh, 11);
  // 64 records of other keys end the window: counts halve, the doorkeeper
  // forgets.
  std::vector<uint64_t> others;
  for (uint64_t k = 0; k < 64; ++k) others.push_back(1000 + k);
  p.Record(others);
  EXPECT_LE(p.Estimate(7), fresh / 2 + 1);
}

TEST(Policy, TheLargestBoundsDoNotOverflow) {
  constexpr int64_t kMax = INT64_MAX;
  Policy p(64, kMax);
  std::vector<Victim> out;
  ASSERT_TRUE(p.Admit(1, kMax - 1, 0, out));
  ASSERT_TRUE(p.Admit(2, 1, 0, out));
  EXPECT_EQ(p.Used(), kMax);
  // No accesses were recorded, so every estimate is 0. The needed room is the full INT64_MAX,
  // which neither held key frees alone.
  ASSERT_TRUE(p.Admit(3, kMax, 0, out));  // ties win: both leave
  EXPECT_EQ(out.size(), 2u);
  EXPECT_EQ(p.Used(), kMax);
  out.clear();
  ASSERT_TRUE(p.Admit(4, 0, 0, out));  // free of cost: always room
  p.Update(4, kMax, out);
  EXPECT_EQ(out.size(), 1u);
  EXPECT_EQ(p.Used(), kMax);
  EXPECT_FALSE(p.Admit(5, -1, 0, out));
}

TEST(Policy, UsedNeverExceedsTheBound) {
  Policy p(1 << 10, 100);
  std::mt19937_64 rng(7);
  std::vector<Victim> out;
  int64_t held_cost = 0;
  // Entries of evicted keys go stale, which is harmless because a cost is read back just for keys
  // that Has confirms.
  std::vector<int64_t> cost_of(200, 0);
  for (int i = 0; i < 20000; ++i) {
    const uint64_t k = rng() % 200;
    p.Record(std::vector<uint64_t>{k});
    const int64_t cost = 1 + static_cast<int64_t>(rng() % 20);
    out.clear();
    switch (rng() % 4) {
      case 0:
        if (p.Has(k)) {
          held_cost -= cost_of[k];
          p.Remove(k);
        }
        break;
      case 1:
        if (p.Has(k)) {
          // The model can assume the update takes effect, since costs run from 1 to 20 and the
          // bound is 100. Keys evicted by it are subtracted after the switch.
          held_cost += cost - cost_of[k];
          cost_of[k] = cost;
          p.Update(k, cost, out);
        }
        break;
      default:
        if (!p.Has(k) && p.Admit(k, cost, 0, out)) {
          held_cost += cost;
          cost_of[k] = cost;
        }
    }
    for (const Victim& v : out) held_cost -= v.cost;
    ASSERT_LE(p.Used(), 100);
    ASSERT_EQ(p.Used(), held_cost);
  }
}

}  // namespace
}  // namespace kiv::cache::tinylfu
