/*
 * Exercises the pickers that choose tables for a compaction: within level 0, from level 0 into the
 * base level, and rewrites in the last level, then the level scores and compactor shutdown. Tests
 * write tables and set options first, then open a levels controller over them, since the targets
 * are worked out from those options and tables. Picks that succeed stay recorded in the
 * controller's compaction status, so a test must delete one before it can expect an overlapping
 * pick to succeed.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "qebdb/compaction_test_helpers.h"
#include "qebdb/errors.h"
#include "qebdb/levels.h"

namespace kiv::qebdb {
namespace {

using namespace testing;
using namespace std::chrono_literals;

class PickerTest : public StoreDir {
 protected:
  void SetUp() override {
    StoreDir::SetUp();
    opt_.Compression = 0;
  }
  // Both levels are level 0, as a merge within level 0 needs; tests aiming at a lower level
  // replace nextLevel. The targets are a copy, so a test can change cd.t without touching the
  // controller.
  compactDef Level0Def(levelsController& lc, int id) {
    compactDef cd;
    cd.compactorId = id;
    cd.t = lc.levelTargets();
    cd.thisLevel = &lc.level(0);
    cd.nextLevel = &lc.level(0);
    return cd;
  }
  // A last-level table of one stale entry whose value makes its stale
  // estimate exactly `stale` bytes.
  void WriteStaleTable(uint64_t id, int64_t stale, uint64_t version) {
    OpenFiles();
    table::Options o = openTableOptions(opt_, caches_, nullptr, options::None);
    auto b = table::NewTableBuilder(o);
    const Bytes key = Key("k", version);
    // Key and value sizes plus 8 must add up to stale: for 10485760 and the 9-byte key the value
    // gets 10485743 bytes. A stale below key size plus 8 would wrap around to a huge length.
    const std::string value(static_cast<size_t>(stale) - key.size() - 8, 'x');
    b->AddStaleKey(key, y::ValueStruct{.Value = AsBytes(value)}, 0);
    auto t = table::CreateTable(TablePath(id), *b);
    b->Close();
    ASSERT_TRUE(t) << t.error().message();
    ASSERT_EQ((*t)->StaleDataSize(), static_cast<uint32_t>(stale));
    ASSERT_TRUE((*t)->CloseTable(-1));
    // The MANIFEST record is what puts the table into level 6 when the levels are opened.
    const pb::ManifestChange c = newCreateChange(id, 6, 0, 0);
    ASSERT_TRUE(manifest_.mf->addChanges(std::span(&c, 1), opt_));
  }
};

// A merge within level 0 needs at least four neighbouring tables that are neither young nor big,
// and only compactor 0 may do it. A young or big table cuts the row: with index 3 young among six,
// runs of three and two remain and nothing is picked; with index 3 big among nine, ids 1 to 3 are
// too few and 5 to 9 are merged.
TEST_F(PickerTest, Level0WithinItself) {
  opt_.MemTableSize = 1 << 20;
  const struct {
    const char* name;
    int compactor;
    int tables;
    int young;        // index of a table made just now; -1: none
    int big;          // index of a table of 2 x fileSz[0]; -1: none
    std::vector<uint64_t> want;  // ids merged; empty: nothing chosen
  } cases[] = {
      {"four old small tables", 0, 4, -1, -1, {1, 2, 3, 4}},
      {"only compactor 0", 1, 4, -1, -1, {}},
      {"three are too few", 0, 3, -1, -1, {}},
      {"a young one at the end", 0, 5, 4, -1, {1, 2, 3, 4}},
      {"a young one in the middle leaves no four in a row", 0, 6, 3, -1, {}},
      {"a big one at the front", 0, 5, -1, 0, {2, 3, 4, 5}},
      {"the longest run", 0, 9, -1, 3, {5, 6, 7, 8, 9}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The framework has already called SetUp and will call TearDown once more at the end, so this
    // order keeps the calls paired while each case gets a fresh store.
    TearDown();
    SetUp();
    for (int i = 0; i < c.tables; ++i) {
      const uint64_t id = static_cast<uint64_t>(i + 1);
      // Ids are one above the index, so young or big index 3 means table 4 in the wanted ids.
      WriteTable(id, 0, i == c.big ? Keys(fmt::format("k{}-", i), 50, id) : std::vector<Entry>{{fmt::format("k{}", i), id, "v"}});
      SetAge(TablePath(id), i == c.young ? 0s : 10s);
    }
    levelsController& lc = OpenedLevels();
    compactDef cd = Level0Def(lc, c.compactor);
    if (c.big >= 0) {
      // Exactly twice the level-0 table size: too big.
      auto lock = lc.level(0).readLock();
      const int64_t size = lc.level(0).tables(levelHandlerRLocked{})[static_cast<size_t>(c.big)]->Size();
      cd.t.fileSz[0] = (size + 1) / 2;
    }
    const bool picked = lc.fillTablesL0ToL0(cd);
    ASSERT_EQ(picked, !c.want.empty());
    if (!picked) continue;
    std::vector<uint64_t> got;
    for (const auto& t : cd.top) got.push_back(t->ID());
    EXPECT_EQ(got, c.want);
    // The picker raises the size target to 2^32 - 1, because a merge within level 0 has a single
    // reserved output number and must not be split by size.
    EXPECT_EQ(cd.t.fileSz[0], 4294967295);
    EXPECT_TRUE(cd.thisRange.inf);
    EXPECT_TRUE(cd.nextRange.isEmpty());
    {
      // The shared lock has to end with this block: the next pick takes mu exclusively on the same
      // thread and would deadlock.
      std::shared_lock l(lc.cstatus().mu);
      ASSERT_EQ(lc.cstatus().levels[0].ranges.size(), 1u);
      EXPECT_TRUE(lc.cstatus().levels[0].ranges[0].inf);
      EXPECT_EQ(lc.cstatus().tables.size(), c.want.size());
    }
    // Nothing else in level 0 while it runs.
    compactDef other = Level0Def(lc, 0);
    other.nextLevel = &lc.level(6);
    // An adjusted score of 0 does not hold this pick back, so the refusal comes from the infinite
    // range recorded on level 0.
    EXPECT_FALSE(lc.fillTablesL0ToLbase(other));
    lc.cstatus().delete_(cd);
    EXPECT_TRUE(lc.cstatus().tables.empty());
  }
}

// The walk starts at the oldest table and grows its range: table 1 covers a to c, table 2 extends
// it to d, table 3 starts at x and ends the walk. Table 4 is therefore left out although its key c
// lies inside the range. Below, a0 to b5 overlaps a to d and m does not, so only table 5 joins.
TEST_F(PickerTest, Level0IntoTheBaseLevel) {
  WriteTable(1, 0, {{"a"}, {"c"}});
  WriteTable(2, 0, {{"b"}, {"d"}});
  WriteTable(3, 0, {{"x"}, {"y"}});  // does not overlap: stops the walk
  WriteTable(4, 0, {{"c"}});
  WriteTable(5, 6, {{"a0"}, {"b5"}});
  WriteTable(6, 6, {{"m"}});
  levelsController& lc = OpenedLevels();
  compactDef cd = Level0Def(lc, 1);
  cd.nextLevel = &lc.level(6);
  // Only an adjusted score above 0 and below 1 holds level 0 back; the definitions further down
  // leave it at 0 and are not stopped by it.
  cd.p.adjusted = 0.99;  // held back
  EXPECT_FALSE(lc.fillTablesL0ToLbase(cd));
  cd.p.adjusted = 1.0;
  ASSERT_TRUE(lc.fillTablesL0ToLbase(cd));
  std::vector<uint64_t> top, bot;
  for (const auto& t : cd.top) top.push_back(t->ID());
  for (const auto& t : cd.bot) bot.push_back(t->ID());
  EXPECT_EQ(top, (std::vector<uint64_t>{1, 2}));
  EXPECT_EQ(bot, (std::vector<uint64_t>{5}));
  // Versions of a key sort newest first, so the highest timestamp on the left and 0 on the right
  // take in every version of a and d.
  EXPECT_EQ(cd.thisRange.left, Key("a", UINT64_MAX));
  EXPECT_EQ(cd.thisRange.right, Key("d", 0));
  // A second one over the same level-0 tables is refused.
  compactDef again = Level0Def(lc, 2);
  again.nextLevel = &lc.level(6);
  EXPECT_FALSE(lc.fillTablesL0ToLbase(again));
  lc.cstatus().delete_(cd);

  // With drop prefixes every level-0 table is taken.
  compactDef all = Level0Def(lc, 1);
  all.nextLevel = &lc.level(6);
  // No key starts with z: having a prefix at all is enough to take all four tables. Their range
  // then runs from a to y and reaches table 6 as well.
  all.dropPrefixes = {Bytes{'z'}};
  ASSERT_TRUE(lc.fillTablesL0ToLbase(all));
  EXPECT_EQ(all.top.size(), 4u);
  EXPECT_EQ(all.bot.size(), 2u);
  lc.cstatus().delete_(all);
}

// A last-level table is rewritten in place only if it passes three tests at once: 10 MiB of stale
// data, an age above an hour, and no version above the discard timestamp. Each failing case misses
// just one of them.
TEST_F(PickerTest, LastLevelRewrites) {
  constexpr int64_t kTenMiB = 10 << 20;
  const struct {
    const char* name;
    int64_t stale;
    std::chrono::seconds age;
    uint64_t version;  // the discard timestamp is 10
    bool picked;
  } cases[] = {
      {"enough stale data", kTenMiB, 2h, 5, true},
      {"one byte short", kTenMiB - 1, 2h, 5, false},
      {"younger than an hour", kTenMiB, 59min, 5, false},
      {"above the discard timestamp", kTenMiB, 2h, 11, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    discardTs_ = 10;
    WriteStaleTable(1, c.stale, c.version);
    SetAge(TablePath(1), c.age);
    levelsController& lc = OpenedLevels();
    auto r = lc.doCompact(2, compactionPriority{.level = 6, .score = 0, .adjusted = 0, .dropPrefixes = {}, .t = {}});
    if (!c.picked) {
      ASSERT_FALSE(r);
      // Finding nothing to do is reported as an error of its own kind, and the table stays under
      // its old number.
      EXPECT_TRUE(Is(r.error(), errFillTables));
      EXPECT_EQ(IDs(lc, 6), (std::vector<uint64_t>{1}));
      continue;
    }
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(IDs(lc, 6).size(), 1u);
    EXPECT_NE(IDs(lc, 6)[0], 1u);
    EXPECT_EQ(lc.getLevelInfo()[6].StaleDatSize, 0);  // rewritten as a live entry
    // The 17 is the 9-byte key plus the 8 that WriteStaleTable took off, so the whole value must
    // have survived.
    EXPECT_EQ(Visible(lc, "k", 20), std::string(static_cast<size_t>(c.stale) - 17, 'x'));
  }
}

TEST_F(PickerTest, Scores) {
  // Level 1 at four times its target over level 2, level 0 at twice its
  // count: level 0 is held back to 2 / 4.
  opt_.MaxLevels = 3;
  opt_.NumLevelZeroTables = 5;
  WriteTable(1, 1, Keys("b", 200));
  WriteTable(2, 2, Keys("c", 200));
  for (uint64_t id = 3; id < 13; ++id) WriteTable(id, 0, {{"a", id}});
  const int64_t l1 = static_cast<int64_t>(std::filesystem::file_size(TablePath(1)));
  // The division drops at most 3 bytes, so the score can come out slightly above 4, hence the
  // tolerance below. Level 0 counts tables instead: 10 over 5 is exactly 2.
  opt_.BaseLevelSize = l1 / 4;
  levelsController& lc = OpenedLevels();
  const targets t = lc.levelTargets();
  EXPECT_EQ(t.baseLevel, 1);
  auto prios = lc.pickCompactLevels({});
  ASSERT_EQ(prios.size(), 2u);  // the last level is never a candidate
  EXPECT_EQ(prios[0].level, 1);
  EXPECT_NEAR(prios[0].score, 4.0, 0.01);
  EXPECT_EQ(prios[1].level, 0);
  EXPECT_EQ(prios[1].score, 2.0);
  EXPECT_NEAR(prios[1].adjusted, 2.0 / prios[0].score, 1e-9);
  const auto info = lc.getLevelInfo();
  EXPECT_TRUE(info[1].IsBaseLevel);
  EXPECT_EQ(info[0].Adjusted, prios[1].adjusted);
  // Level 2 holds a table, yet its score stays 0 because the last level has nowhere to push data.
  EXPECT_EQ(info[2].Score, 0);
}

TEST_F(PickerTest, ACompactorStoppedDuringItsStartDelayDoesNothing) {
  opt_.NumCompactors = 3;
  for (uint64_t id = 1; id <= 8; ++id) WriteTable(id, 0, {{"a", id}});
  levelsController& lc = OpenedLevels();
  sync::Closer closer(1);
  lc.startCompact(closer);
  // Signalling right after the start catches the compactors in their delay; eight overlapping
  // tables would otherwise be work for them.
  closer.SignalAndWait();
  EXPECT_EQ(IDs(lc, 0).size(), 8u);
  // A compactor run with a closer already signalled returns at once and
  // reports done.
  sync::Closer stopped(1);
  stopped.Signal();
  lc.runCompactor(0, stopped);
  // The closer was made with one runner outstanding, so this would hang if runCompactor returned
  // without reporting done.
  stopped.Wait();
  EXPECT_EQ(IDs(lc, 0).size(), 8u);
}

}  // namespace
}  // namespace kiv::qebdb
