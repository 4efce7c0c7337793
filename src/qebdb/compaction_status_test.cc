/*
 * Tests the compaction status alone, with small fake levels and tables in place of real ones.
 * Claims go in through compareAndAdd and out through delete_, and the tests read the public
 * ranges, byte counts and table ids in between. Most end by checking that nothing is left behind;
 * one drives the fatal paths in child processes, and the last runs several compactors against a
 * separate account of what is in flight.
 */
#include "qebdb/compaction_status.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace kiv::qebdb {
namespace {

constexpr int kMaxLevels = 7;

// The high byte comes first so that byte order equals number order: 255 is 00 ff and 256 is 01 00.
std::vector<uint8_t> K(int user, uint64_t ts) {
  const uint8_t b[2] = {static_cast<uint8_t>(user >> 8), static_cast<uint8_t>(user)};
  return y::KeyWithTs(b, ts);
}
keyRange R(int a, int b) { return keyRangeOf(K(a, 1), K(b, 1)); }

struct fakeLevel {
  int level;
};
struct fakeTable {
  uint64_t id;
  uint64_t ID() const { return id; }
};
// Has just the members the compactionDef concept asks for. The levels are pointers, as in the real
// definition, and must outlive it.
struct fakeDef {
  const fakeLevel* thisLevel;
  const fakeLevel* nextLevel;
  std::vector<fakeTable> top, bot;
  keyRange thisRange, nextRange;
  int64_t thisSize = 0;
};

class CompactStatusTest : public testing::Test {
 protected:
  CompactStatusTest() {
    for (int i = 0; i <= kMaxLevels; ++i) lv_[i].level = i;
  }
  fakeDef Def(int from, int to, keyRange thisR, keyRange nextR, std::vector<fakeTable> top,
              std::vector<fakeTable> bot, int64_t size) const {
    return fakeDef{&lv_[from], &lv_[to], std::move(top), std::move(bot), std::move(thisR), std::move(nextR), size};
  }

  // One level more than the status has, so that a test can name level 7 through a valid pointer.
  fakeLevel lv_[kMaxLevels + 1];
  compactStatus cs_{kMaxLevels};
};

TEST_F(CompactStatusTest, AdmitsOnlyWorkThatOverlapsNothingInFlight) {
  const fakeDef a = Def(1, 2, R(10, 20), R(5, 25), {{1}}, {{2}, {3}}, 100);
  ASSERT_TRUE(cs_.compareAndAdd(thisAndNextLevelRLocked{}, a));
  EXPECT_EQ(cs_.delSize(1), 100);
  // The bytes count only against the level they leave, not the one they go to.
  EXPECT_EQ(cs_.delSize(2), 0);
  EXPECT_TRUE(cs_.overlapsWith(1, R(20, 30)));
  // Ranges include both ends: 20 still meets 10 to 20, while 21 does not.
  EXPECT_FALSE(cs_.overlapsWith(1, R(21, 30)));
  EXPECT_TRUE(cs_.overlapsWith(2, R(0, 5)));

  struct Case {
    const char* name;
    fakeDef def;
    bool want;
  };
  // The cases run in order against the claim above. 15 to 16 lies inside 10 to 20 on level 1; a
  // next range from 25 touches the end of 5 to 25 on level 2; and the third finds that same range
  // although it uses level 2 as its source. Only the last fits.
  const Case cases[] = {
      {"this range overlaps, other tables", Def(1, 2, R(15, 16), R(40, 50), {{9}}, {{10}}, 1), false},
      {"next range overlaps", Def(1, 2, R(30, 40), R(25, 40), {{9}}, {{10}}, 1), false},
      {"this level overlaps a next range in flight", Def(2, 3, R(0, 5), R(0, 5), {{9}}, {}, 1), false},
      {"disjoint", Def(1, 2, R(30, 40), R(30, 40), {{9}}, {}, 7), true},
  };
  for (const Case& c : cases) EXPECT_EQ(cs_.compareAndAdd(thisAndNextLevelRLocked{}, c.def), c.want) << c.name;
  // Only the admitted case adds its 7 bytes to the 100. Table 10, named only by refused claims,
  // must not appear.
  EXPECT_EQ(cs_.delSize(1), 107);
  EXPECT_EQ(cs_.tables, (std::unordered_set<uint64_t>{1, 2, 3, 9}));

  cs_.delete_(a);
  EXPECT_EQ(cs_.delSize(1), 7);
  EXPECT_FALSE(cs_.overlapsWith(1, R(10, 20)));
  EXPECT_FALSE(cs_.overlapsWith(2, R(0, 5)));
  EXPECT_EQ(cs_.tables, (std::unordered_set<uint64_t>{9}));
  cs_.delete_(cases[3].def);
  for (const levelCompactStatus& l : cs_.levels) {
    EXPECT_TRUE(l.ranges.empty());
    EXPECT_EQ(l.delSize, 0);
  }
  EXPECT_TRUE(cs_.tables.empty());
}

TEST_F(CompactStatusTest, CompactionWithinOneLevel) {
  // Both ranges equal: recorded twice, removed together.
  const fakeDef last = Def(6, 6, R(1, 2), R(1, 2), {{1}}, {}, 10);
  ASSERT_TRUE(cs_.compareAndAdd(thisAndNextLevelRLocked{}, last));
  EXPECT_EQ(cs_.levels[6].ranges.size(), 2u);
  cs_.delete_(last);
  EXPECT_TRUE(cs_.levels[6].ranges.empty());

  // Different ranges on one level: both go.
  const fakeDef two = Def(6, 6, R(1, 2), R(5, 6), {{1}}, {{2}}, 10);
  // The two ranges of one claim are not compared with each other, only with those already
  // recorded.
  ASSERT_TRUE(cs_.compareAndAdd(thisAndNextLevelRLocked{}, two));
  cs_.delete_(two);
  EXPECT_TRUE(cs_.levels[6].ranges.empty());
  EXPECT_TRUE(cs_.tables.empty());
}

TEST_F(CompactStatusTest, LevelZeroToLevelZeroRecordsInfRange) {
  // The picker records directly; every other level-0 compaction is kept out.
  {
    // Released before the calls below, which lock mu themselves.
    std::unique_lock l(cs_.mu);
    cs_.levels[0].ranges.push_back(infRange);
    cs_.tables.insert({4, 5, 6, 7});
  }
  // Table 1 is not among the recorded ids, so it is the infinite range alone that refuses this.
  EXPECT_FALSE(cs_.compareAndAdd(thisAndNextLevelRLocked{}, Def(0, 1, R(1, 2), R(1, 2), {{1}}, {}, 1)));
  // The size is 0 because nothing was added to delSize when the range was recorded by hand; any
  // other size would leave the count negative.
  const fakeDef l0 = Def(0, 0, infRange, keyRange{}, {{4}, {5}, {6}, {7}}, {}, 0);
  cs_.delete_(l0);
  EXPECT_TRUE(cs_.levels[0].ranges.empty());
  EXPECT_TRUE(cs_.tables.empty());
}

TEST_F(CompactStatusTest, RemoveDropsEveryEqualRange) {
  levelCompactStatus l;
  l.ranges = {R(1, 2), R(3, 4), R(1, 2)};
  EXPECT_EQ(l.debug(), R(1, 2).String() + R(3, 4).String() + R(1, 2).String());
  EXPECT_TRUE(l.remove(R(1, 2)));
  ASSERT_EQ(l.ranges.size(), 1u);
  EXPECT_TRUE(l.ranges[0].equals(R(3, 4)));
  EXPECT_FALSE(l.remove(R(1, 2)));
}

TEST_F(CompactStatusTest, LostTrackIsFatal) {
  // In this style the child process starts the test over from the top instead of continuing from a
  // fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const fakeDef a = Def(1, 2, R(10, 20), R(10, 20), {{1}}, {}, 1);
  // The exit happens in the child, so the status here is unchanged and can be used again. The
  // pattern is matched against standard error; the dump of ranges goes to standard output.
  EXPECT_EXIT(cs_.delete_(a), testing::ExitedWithCode(1), "keyRange not found");
  EXPECT_EXIT(cs_.compareAndAdd(thisAndNextLevelRLocked{}, Def(7, 7, R(1, 2), R(1, 2), {}, {}, 0)),
              testing::ExitedWithCode(1), "Got level 7. Max levels: 7");
  // Ranges found but a table missing from the set.
  {
    std::unique_lock l(cs_.mu);
    // With both ranges present, delete_ gets past the range search and fails on table 1, which is
    // not in the set.
    cs_.levels[1].ranges.push_back(R(10, 20));
    cs_.levels[2].ranges.push_back(R(10, 20));
  }
  EXPECT_EXIT(cs_.delete_(a), testing::ExitedWithCode(1), "Assert failed");
}

// Compactors admitting and removing random work while readers score the
// levels: no two admitted compactions ever share a level range or a table,
// and everything is gone at the end.
TEST_F(CompactStatusTest, ConcurrentCompactors) {
  constexpr int kKeys = 40;
  std::mutex mu;
  std::map<int, std::vector<keyRange>> inFlight;  // level -> ranges, by the test's own account
  std::unordered_set<uint64_t> claimed;
  std::atomic<bool> stop{false};
  std::atomic<int> admitted{0};

  auto check = [&](const fakeDef& d, bool add) {
    std::lock_guard l(mu);
    const int levels[2] = {d.thisLevel->level, d.nextLevel->level};
    const keyRange* ranges[2] = {&d.thisRange, &d.nextRange};
    for (int i = 0; i < 2; ++i) {
      auto& v = inFlight[levels[i]];
      if (add) {
        for (const keyRange& r : v) ASSERT_FALSE(r.overlapsWith(*ranges[i]));
        v.push_back(*ranges[i]);
      } else {
        // Ranges in flight on a level are disjoint, so the equal one is this compactor's own.
        std::erase_if(v, [&](const keyRange& r) { return r.equals(*ranges[i]); });
      }
    }
    for (const auto* list : {&d.top, &d.bot}) {
      for (const fakeTable& t : *list) {
        if (add) {
          ASSERT_TRUE(claimed.insert(t.id).second);
        } else {
          claimed.erase(t.id);
        }
      }
    }
  };

  auto compactor = [&](int seed) {
    std::mt19937 rng(seed);
    for (int i = 0; i < 3000; ++i) {
      // Yields 0 to 5, so that level + 1 is at most 6, the last level there is.
      const int level = static_cast<int>(rng() % (kMaxLevels - 1));
      int a = static_cast<int>(rng() % kKeys), b = static_cast<int>(rng() % kKeys);
      if (a > b) std::swap(a, b);
      // At most five keys: 10 and 30 become 10 to 14, with a size of 5. Short ranges let several
      // claims be in flight together.
      b = std::min(b, a + 4);
      // One table per key and level, so overlapping work would share tables.
      fakeDef d = Def(level, level + 1, R(a, b), R(a, b), {}, {}, b - a + 1);
      for (int k = a; k <= b; ++k) {
        // Key 7 on level 2 is table 2007. Keys stay below 40, so ids of different levels cannot
        // collide.
        d.top.push_back({static_cast<uint64_t>(level * 1000 + k)});
        d.bot.push_back({static_cast<uint64_t>((level + 1) * 1000 + k)});
      }
      if (!cs_.compareAndAdd(thisAndNextLevelRLocked{}, d)) continue;
      admitted.fetch_add(1);
      check(d, true);
      std::this_thread::yield();
      // The test's account must be cleared before the status is. The other way round, another
      // compactor could be admitted to the freed range and fail the check against an entry already
      // finished.
      check(d, false);
      cs_.delete_(d);
    }
  };
  std::thread reader([&] {
    while (!stop.load()) {
      for (int l = 0; l < kMaxLevels; ++l) {
        // Each subtraction follows its own addition under mu, so no reader may see a negative
        // count.
        EXPECT_GE(cs_.delSize(l), 0);
        (void)cs_.overlapsWith(l, R(0, kKeys));
      }
    }
  });
  std::vector<std::thread> compactors;
  for (int s = 1; s <= 4; ++s) compactors.emplace_back(compactor, s);
  for (auto& t : compactors) t.join();
  stop.store(true);
  reader.join();

  // Without any admission the checks above would pass without having tested anything.
  EXPECT_GT(admitted.load(), 0);
  for (const levelCompactStatus& l : cs_.levels) {
    EXPECT_TRUE(l.ranges.empty());
    EXPECT_EQ(l.delSize, 0);
  }
  EXPECT_TRUE(cs_.tables.empty());
}

}  // namespace
}  // namespace kiv::qebdb
