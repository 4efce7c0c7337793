#include <gtest/gtest.h>

#include <cerrno>
#include <algorithm>
#include <filesystem>
#include <limits>

#include "qebdb/compaction_test_helpers.h"
#include "qebdb/errors.h"
#include "qebdb/levels.h"
#include "qebdb/mmap/mmap.h"
#include "qebdb/y/fault.h"

namespace kiv::qebdb {
namespace {

using namespace testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr uint64_t kLongAgo = 1;             // an expiry that has passed
constexpr uint64_t kFarAhead = 4000000000;  // one that has not (2096)

class CompactionTest : public StoreDir {
 protected:
  void SetUp() override {
    StoreDir::SetUp();
    opt_.Compression = 0;
  }
  Result<void> Compact(levelsController& lc, int level, int id = 1, std::vector<Bytes> prefixes = {}) {
    return lc.doCompact(id, compactionPriority{.level = level, .score = 0, .adjusted = 0,
                                              .dropPrefixes = std::move(prefixes), .t = {}});
  }
  std::vector<std::string> TableFiles() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) {
      if (e.path().extension() == ".sst") out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

// The merge rules: a key's versions in one level-1 table compacted into
// level 2, with or without an older version in level 3.
TEST_F(CompactionTest, MergeRules) {
  const uint8_t del = bitDelete, dev = bitDiscardEarlierVersions, merge = bitMergeEntry;
  const auto V = [](uint64_t version, uint8_t meta = 0, uint64_t expiresAt = 0) {
    return Entry("k", version, fmt::format("v{}", version), meta, expiresAt);
  };
  const struct Case {
    const char* name;
    std::vector<Entry> top;
    bool olderBelow;  // level 3 holds k at version 1
    uint64_t discardTs;
    int64_t keep;
    std::vector<std::pair<uint64_t, uint8_t>> want;  // versions and meta written to level 2
    bool stale;
  } cases[] = {
      {"newest of three", {V(9), V(7), V(5)}, false, 10, 1, {{9, 0}}, false},
      {"two of three", {V(9), V(7), V(5)}, false, 10, 2, {{9, 0}, {7, 0}}, false},
      {"above the discard timestamp", {V(12), V(9), V(7), V(5)}, false, 10, 1, {{12, 0}, {9, 0}}, false},
      {"all above", {V(12), V(11)}, false, 10, 1, {{12, 0}, {11, 0}}, false},
      {"deletion, nothing older elsewhere", {V(9, del), V(7), V(5)}, false, 10, 1, {}, false},
      {"deletion over an older version below", {V(9, del), V(7)}, true, 10, 1, {{9, del}}, true},
      {"deletion above the discard timestamp", {V(12, del), V(7)}, false, 10, 1, {{12, del}, {7, 0}}, true},
      {"discard earlier versions", {V(9, dev), V(7), V(5)}, false, 10, 3, {{9, dev}}, true},
      {"expired, nothing older elsewhere", {V(9, 0, kLongAgo), V(7)}, false, 10, 1, {}, false},
      {"expired over an older version below", {V(9, 0, kLongAgo), V(7)}, true, 10, 1, {{9, 0}}, true},
      {"expiry to come", {V(9, 0, kFarAhead), V(7)}, false, 10, 1, {{9, 0}}, false},
      {"merge entries are not counted", {V(9, merge), V(7), V(5)}, false, 10, 1, {{9, merge}, {7, 0}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    opt_.NumVersionsToKeep = c.keep;
    discardTs_ = c.discardTs;
    std::vector<Entry> top = c.top;
    top.push_back({"other", 3, "o"});
    WriteTable(1, 1, top);
    if (c.olderBelow) WriteTable(2, 3, {{"k", 1, "old"}});
    levelsController& lc = OpenedLevels();
    ASSERT_TRUE(Compact(lc, 1));
    EXPECT_TRUE(IDs(lc, 1).empty());
    std::vector<std::pair<uint64_t, uint8_t>> got;
    bool otherKept = false;
    for (const Got& g : Contents(lc, 2)) {
      if (g.key == "k") got.emplace_back(g.version, g.meta);
      otherKept |= g.key == "other";
    }
    EXPECT_EQ(got, c.want);
    EXPECT_TRUE(otherKept);
    ASSERT_EQ(IDs(lc, 2).size(), 1u);
    EXPECT_EQ(lc.getLevelInfo()[2].StaleDatSize > 0, c.stale);
    if (c.olderBelow) {
      EXPECT_EQ(IDs(lc, 3), (std::vector<uint64_t>{2}));
    }
    // Readers at or above the discard timestamp see what they saw before.
    for (uint64_t at : {c.discardTs, c.discardTs + 10}) {
      std::optional<std::string> want;
      for (const Entry& e : c.top) {
        if (e.version > at) continue;
        const bool gone = (e.meta & del) || (e.expiresAt != 0 && e.expiresAt <= kLongAgo);
        want = gone ? std::nullopt : std::optional<std::string>(e.value);
        break;
      }
      EXPECT_EQ(Visible(lc, "k", at), want) << at;
    }
  }
}

TEST_F(CompactionTest, DroppedValuesCountInTheDiscardStatistics) {
  discardTs_ = 10;
  WriteTable(1, 1,
             {{"k", 9, Vptr(3, 100), bitValuePointer},
              {"k", 7, Vptr(3, 40), bitValuePointer},
              {"k", 5, Vptr(4, 25), bitValuePointer},
              {"k", 4, "inline"},
              {"p/x", 2, Vptr(5, 7), bitValuePointer}});
  levelsController& lc = OpenedLevels();
  ASSERT_TRUE(Compact(lc, 1, 1, {Bytes{'p', '/'}}));
  EXPECT_EQ(Contents(lc, 2), (std::vector<Got>{{"k", 9, bitValuePointer, Vptr(3, 100)}}));
  EXPECT_EQ(discards_, (std::map<uint32_t, int64_t>{{3, 40}, {4, 25}, {5, 7}}));
}

TEST_F(CompactionTest, DropPrefixes) {
  opt_.ChecksumVerificationMode = 2;
  WriteTable(1, 1, {{"p/a", 3}, {"q", 3, "q3"}, {"p/b", 4}});
  // Level 2: a table all under the prefix, damaged so that reading it
  // would fail the compaction, and one that is not.
  WriteTable(2, 2, Keys("p/c", 60));
  WriteTable(3, 2, {{"r", 1, "r1"}});
  Bytes img = ReadFile(TablePath(2));
  img[img.size() / 3] ^= 0xff;  // a block in the middle
  WriteFile(TablePath(2), img);
  levelsController& lc = OpenedLevels();
  // A compaction of level 1 covers only the tables it overlaps: [p/a, q]
  // overlaps table 2 only.
  ASSERT_TRUE(Compact(lc, 1, 1, {Bytes{'p', '/'}}));
  EXPECT_EQ(Contents(lc, 2), (std::vector<Got>{{"q", 3, 0, "q3"}, {"r", 1, 0, "r1"}}));
  EXPECT_FALSE(fs::exists(TablePath(2)));
}

// A deletion whose older version lives in a level-0 table that a
// level-0-to-level-0 compaction leaves behind (too big to merge).
TEST_F(CompactionTest, DeletionOverAnOlderLevel0TableLeftBehind) {
  opt_.MemTableSize = 4096;  // level-0 tables of 8 KiB and more are left alone
  discardTs_ = 100;
  std::vector<Entry> big = Keys("fill", 300);
  for (auto& e : big) e.value = std::string(40, 'v');
  big.push_back({"k", 1, "old"});
  WriteTable(1, 0, big);
  WriteTable(2, 0, {{"a", 2, "a2"}});
  WriteTable(3, 0, {{"b", 3, "b3"}});
  WriteTable(4, 0, {{"c", 4, "c4"}});
  WriteTable(5, 0, {{"k", 5, "", bitDelete}, {"d", 5, "d5"}});
  for (uint64_t id = 1; id <= 5; ++id) SetAge(TablePath(id), 1min);
  levelsController& lc = OpenedLevels();
  ASSERT_EQ(Visible(lc, "k", 100), std::nullopt);

  // As compactor 0 sees level 0 when the base level is over its target:
  // not into the base level, but within level 0.
  ASSERT_TRUE(lc.doCompact(0, compactionPriority{.level = 0, .score = 1.2, .adjusted = 0.5, .dropPrefixes = {}, .t = {}}));
  const std::vector<uint64_t> l0 = IDs(lc, 0);
  ASSERT_EQ(l0.size(), 2u);
  EXPECT_EQ(l0[0], 1u);  // still the oldest, first
  EXPECT_EQ(Visible(lc, "k", 100), std::nullopt);
  EXPECT_EQ(Visible(lc, "d", 100), "d5");

  // And on down, after a reopen.
  levelsController& again = OpenedLevels();
  EXPECT_EQ(IDs(again, 0), l0);
  ASSERT_TRUE(Compact(again, 0, 0));
  EXPECT_TRUE(IDs(again, 0).empty());
  EXPECT_EQ(Visible(again, "k", 100), std::nullopt);
  EXPECT_EQ(Visible(again, "a", 100), "a2");
  for (const Got& g : Contents(again, 6)) EXPECT_NE(g.key, "k") << g;
}

// Level 0 is oldest first, and a reopen orders it by table number: a
// compaction within level 0 whose output would land before a newer table
// would turn the order around. Here the newer table holds a rewritten copy
// of one version (as value-log garbage collection writes), which must stay
// the one that is read.
TEST_F(CompactionTest, Level0KeepsItsOrderAcrossReopens) {
  discardTs_ = 100;
  WriteTable(1, 0, {{"k", 5, "old copy"}, {"a", 1, "a1"}});
  WriteTable(2, 0, {{"b", 2, "b2"}});
  WriteTable(3, 0, {{"c", 3, "c3"}});
  WriteTable(4, 0, {{"d", 4, "d4"}});
  WriteTable(5, 0, {{"k", 5, "new copy"}});
  for (uint64_t id = 1; id <= 4; ++id) SetAge(TablePath(id), 1min);
  SetAge(TablePath(5), 0s);
  const compactionPriority withinLevel0{.level = 0, .score = 1.2, .adjusted = 0.5, .dropPrefixes = {}, .t = {}};
  {
    levelsController& lc = OpenedLevels();
    ASSERT_EQ(Visible(lc, "k", 100), "new copy");
    // Tables 1 to 4 alone would give table 6 the place before table 5.
    EXPECT_FALSE(lc.doCompact(0, withinLevel0));
  }
  EXPECT_EQ(Visible(OpenedLevels(), "k", 100), "new copy");

  // Once table 5 is old enough as well, all five merge into one.
  SetAge(TablePath(5), 1min);
  levelsController& lc = OpenedLevels();
  ASSERT_TRUE(lc.doCompact(0, withinLevel0));
  EXPECT_EQ(IDs(lc, 0).size(), 1u);
  EXPECT_EQ(Visible(lc, "k", 100), "new copy");
  levelsController& again = OpenedLevels();
  EXPECT_EQ(Visible(again, "k", 100), "new copy");
  EXPECT_EQ(Visible(again, "d", 100), "d4");
}

// A table flushed into level 0 while a compaction within level 0 merges,
// or on its way in when the compaction would be picked. The flushed table
// holds a newer copy of one version (as value-log garbage collection
// writes), which must stay the one that is read: it comes after the
// output by place and by number. No merge is thrown away for it.
TEST_F(CompactionTest, FlushBesideACompactionWithinLevel0) {
  const compactionPriority withinLevel0{.level = 0, .score = 1.2, .adjusted = 0.5, .dropPrefixes = {}, .t = {}};
  const struct {
    const char* name;
    bool duringMerge;  // else on its way in at the pick
  } cases[] = {{"during the merge", true}, {"on its way in", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    discardTs_ = 100;
    for (uint64_t id = 1; id <= 4; ++id) {
      WriteTable(id, 0, {{"k", id, fmt::format("old copy {}", id)}, {fmt::format("a{}", id), id, "a"}});
      SetAge(TablePath(id), 1min);
    }
    levelsController& lc = OpenedLevels();
    // What the flush does once it has its table number.
    const auto flush = [&](uint64_t id) {
      table::Options o = openTableOptions(opt_, caches_, nullptr, options::None);
      auto b = Build({{"k", 4, "new copy"}}, o);
      auto created = table::CreateTable(TablePath(id), *b);
      b->Close();
      ASSERT_TRUE(created) << created.error().message();
      ASSERT_TRUE((*created)->CloseTable(-1));
      SetAge(TablePath(id), 1min);
      auto mf = mmap::OpenMmapFile(TablePath(id), O_RDWR, 0);
      ASSERT_TRUE(mf) << mf.error().message();
      auto t = table::OpenTable(std::move(mf->File), o);
      ASSERT_TRUE(t) << t.error().message();
      ASSERT_TRUE(lc.addLevel0Table(*t));
      ASSERT_TRUE((*t)->DecrRef());
    };
    uint64_t flushed = 0;
    if (c.duringMerge) {
      ScopedCompactionHook hook([&](const compactDef&) {
        flushed = lc.reserveLevel0FileID();
        flush(flushed);
      });
      auto r = lc.doCompact(0, withinLevel0);
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(IDs(lc, 0).size(), 2u);
    } else {
      flushed = lc.reserveLevel0FileID();
      auto r = lc.doCompact(0, withinLevel0);
      ASSERT_FALSE(r);
      EXPECT_TRUE(Is(r.error(), errFillTables)) << r.error().message();
      EXPECT_EQ(IDs(lc, 0).size(), 4u);
      EXPECT_EQ(lc.level0MergeCounts().deferred, 1u);
      flush(flushed);
      // Now all five merge.
      r = lc.doCompact(0, withinLevel0);
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(IDs(lc, 0).size(), 1u);
    }
    EXPECT_EQ(lc.level0MergeCounts().done, 1u);
    EXPECT_EQ(lc.level0MergeCounts().gaveUp, 0u);
    const std::vector<uint64_t> ids = IDs(lc, 0);
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end())) << ::testing::PrintToString(ids);
    EXPECT_EQ(Visible(lc, "k", 100), "new copy");
    levelsController& again = OpenedLevels();
    EXPECT_EQ(IDs(again, 0), ids);
    EXPECT_EQ(Visible(again, "k", 100), "new copy");
    EXPECT_EQ(Visible(again, "a3", 100), "a");
  }
}

// A deletion in level 0 over an older version in level 1, while the last
// level is empty, so that the base level is the last one.
TEST_F(CompactionTest, DeletionOverDataAboveTheBaseLevel) {
  discardTs_ = 100;
  WriteTable(1, 1, {{"k", 1, "old"}, {"m", 1, "m1"}});
  WriteTable(2, 0, {{"k", 5, "", bitDelete}, {"n", 5, "n5"}});
  levelsController& lc = OpenedLevels();
  ASSERT_EQ(lc.levelTargets().baseLevel, 6);
  ASSERT_TRUE(Compact(lc, 0, 0));
  EXPECT_TRUE(IDs(lc, 0).empty());
  EXPECT_EQ(Visible(lc, "k", 100), std::nullopt);
  EXPECT_EQ(Visible(lc, "m", 100), "m1");
  EXPECT_EQ(Visible(lc, "n", 100), "n5");
  // Level 1, which already held data, took it.
  EXPECT_TRUE(IDs(lc, 6).empty());
  ASSERT_TRUE(Compact(lc, 1));
  EXPECT_EQ(Visible(lc, "k", 100), std::nullopt);
}

// The overlap that keeps a deletion is any table outside the compaction,
// whichever level holds it: here an older version in level 0 (put there
// directly, as a level-0 table left behind would be) below a compaction of
// level 1.
TEST_F(CompactionTest, DeletionOverAnOlderVersionInAnyLevel) {
  discardTs_ = 100;
  WriteTable(1, 0, {{"k", 1, "old"}});
  WriteTable(2, 1, {{"k", 5, "", bitDelete}, {"z", 5, "z5"}});
  levelsController& lc = OpenedLevels();
  ASSERT_TRUE(Compact(lc, 1));
  EXPECT_EQ(Visible(lc, "k", 100), std::nullopt);
  EXPECT_EQ(Contents(lc, 2), (std::vector<Got>{{"k", 5, bitDelete, ""}, {"z", 5, 0, "z5"}}));
}

// Two copies of one version (the value log rewrites entries under their
// own version): the newer table's copy must win in reads and merges, also
// after level 0 was compacted within itself.
TEST_F(CompactionTest, TheNewerCopyOfAVersionWins) {
  discardTs_ = 100;
  WriteTable(1, 0, {{"a", 1, "a1"}});
  WriteTable(2, 0, {{"b", 2, "b2"}});
  WriteTable(3, 0, {{"c", 3, "c3"}});
  WriteTable(4, 0, {{"k", 5, "old copy"}});
  WriteTable(5, 0, {{"0", 9, "zero"}, {"k", 5, "new copy"}});
  for (uint64_t id = 1; id <= 5; ++id) SetAge(TablePath(id), 1min);
  levelsController& lc = OpenedLevels();
  ASSERT_EQ(Visible(lc, "k", 10), "new copy");
  ASSERT_TRUE(lc.doCompact(0, compactionPriority{.level = 0, .score = 1.2, .adjusted = 0.5, .dropPrefixes = {}, .t = {}}));
  ASSERT_EQ(IDs(lc, 0).size(), 1u);
  EXPECT_EQ(Visible(lc, "k", 10), "new copy");
  ASSERT_TRUE(Compact(lc, 0, 0));
  EXPECT_EQ(Visible(lc, "k", 10), "new copy");
  EXPECT_EQ(Contents(lc, 6).size(), 5u);
}

// A damaged block ends the merge with an error: the compaction fails and
// nothing changes.
TEST_F(CompactionTest, DamagedInputFailsAndKeepsTheTables) {
  opt_.ChecksumVerificationMode = 2;  // blocks are checked when read
  WriteTable(1, 1, Keys("a", 60, 2));
  WriteTable(2, 2, Keys("a", 30, 1));
  Bytes img = ReadFile(TablePath(1));
  img[img.size() / 3] ^= 0x01;  // a data block in the middle
  WriteFile(TablePath(1), img);
  levelsController& lc = OpenedLevels();
  const Manifest before = manifest_.mf->manifestCopy();
  auto r = Compact(lc, 1);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("while running compactions for: {compactorId:1 thisLevel:1 "))
      << r.error().message();
  EXPECT_NE(r.error().message().find("checksum mismatch"), std::string::npos) << r.error().message();
  const auto lines = log_->lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.starts_with("WARNING: [Compactor: 1] LOG Compact FAILED with error: " + std::string(r.error().message()) + ": {");
  }));
  EXPECT_EQ(IDs(lc, 1), (std::vector<uint64_t>{1}));
  EXPECT_EQ(IDs(lc, 2), (std::vector<uint64_t>{2}));
  EXPECT_EQ(manifest_.mf->manifestCopy().Tables, before.Tables);
  EXPECT_EQ(TableFiles(), (std::vector<std::string>{"000001.sst", "000002.sst"}));
  EXPECT_TRUE(lc.cstatus().tables.empty());
}

// Failed writes of a new table, of the directory or of the MANIFEST leave
// the levels and the MANIFEST as they were; a reopen finds every key.
TEST_F(CompactionTest, FailedWritesChangeNothing) {
  const struct {
    const char* name;
    y::FileOp op;
    bool sst;  // else the directory or the MANIFEST
    bool manifest;
  } cases[] = {
      {"table write", y::FileOp::Write, true, false},
      {"table sync", y::FileOp::Sync, true, false},
      {"directory sync", y::FileOp::Sync, false, false},
      {"MANIFEST sync", y::FileOp::Sync, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    discardTs_ = 10;
    WriteTable(1, 1, Keys("a", 50, 2));
    WriteTable(2, 2, Keys("a", 20, 1));
    levelsController& lc = OpenedLevels();
    const Manifest before = manifest_.mf->manifestCopy();
    const std::string target = c.manifest ? dir_ + "/" + manifestFilename : dir_;
    {
      y::ScopedFileFaults faults([&](y::FileOp op, std::string_view name, size_t) {
        const bool hit = c.sst ? name.ends_with(".sst") : name == target;
        return hit && op == c.op ? y::FileFault{.err = ENOSPC} : y::FileFault{};
      });
      auto r = Compact(lc, 1);
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().message().find("No space left on device"), std::string::npos) << r.error().message();
    }
    EXPECT_EQ(IDs(lc, 1), (std::vector<uint64_t>{1}));
    EXPECT_EQ(IDs(lc, 2), (std::vector<uint64_t>{2}));
    EXPECT_EQ(manifest_.mf->manifestCopy().Tables, before.Tables);
    if (!c.manifest) {
      EXPECT_EQ(TableFiles(), (std::vector<std::string>{"000001.sst", "000002.sst"}));
    }
    EXPECT_TRUE(lc.cstatus().tables.empty());

    levelsController& again = OpenedLevels();
    EXPECT_EQ(TableFiles(), (std::vector<std::string>{"000001.sst", "000002.sst"}));
    EXPECT_EQ(Visible(again, "a0049", 5), "a0049-v");
    EXPECT_EQ(Visible(again, "a0000", 5), "a0000-v");
    // The same compaction goes through once the disk is well.
    ASSERT_TRUE(Compact(again, 1));
    EXPECT_TRUE(IDs(again, 1).empty());
    EXPECT_EQ(Contents(again, 2).size(), 50u);
  }
}

// Every 5,000 keys a new table checks how many tables two levels down it
// overlaps; at 10 or more it ends, so that its own compaction stays small.
TEST_F(CompactionTest, TablesEndWhereTheyOverlapTooMuchBelow) {
  WriteTable(1, 1, Keys("k", 12000, 2));
  for (uint64_t i = 0; i < 30; ++i) {
    WriteTable(10 + i, 3, {{fmt::format("k{:04d}", i * 400), 1, "l3"}, {fmt::format("k{:04d}", i * 400 + 1), 1}});
  }
  levelsController& lc = OpenedLevels();
  ASSERT_TRUE(Compact(lc, 1));
  std::vector<uint32_t> counts;
  {
    auto lock = lc.level(2).readLock();
    for (const auto& t : lc.level(2).tables(levelHandlerRLocked{})) counts.push_back(t->KeyCount());
  }
  // The key that ends a table starts the next one.
  EXPECT_EQ(counts, (std::vector<uint32_t>{4999, 5000, 2001}));

  // Without that many tables below, one table takes them all.
  TearDown();
  SetUp();
  WriteTable(1, 1, Keys("k", 12000, 2));
  WriteTable(10, 3, {{"k0000", 1}});
  levelsController& again = OpenedLevels();
  ASSERT_TRUE(Compact(again, 1));
  EXPECT_EQ(IDs(again, 2).size(), 1u);
}

// In memory nothing touches the disk: the new tables live in memory.
TEST_F(CompactionTest, InMemory) {
  opt_.InMemory = true;
  opt_.Dir = opt_.ValueDir = "";
  discardTs_ = 10;
  auto r = levelsController::newLevelsController(Host(), Manifest{});
  ASSERT_TRUE(r) << r.error().message();
  levelsController& lc = **r;
  const table::Options o = openTableOptions(opt_, caches_, nullptr, options::None);
  for (uint64_t v = 1; v <= 3; ++v) {
    table::TablePtr t = MemTable(lc.reserveFileID(), {{"k", v, fmt::format("v{}", v)}, {"z", v, "z"}}, o);
    ASSERT_TRUE(lc.addLevel0Table(t));
    ASSERT_TRUE(t->DecrRef());
  }
  ASSERT_TRUE(Compact(lc, 0, 0));
  EXPECT_TRUE(IDs(lc, 0).empty());
  ASSERT_EQ(IDs(lc, 6).size(), 1u);
  EXPECT_EQ(Contents(lc, 6), (std::vector<Got>{{"k", 3, 0, "v3"}, {"z", 3, 0, "z"}}));
  EXPECT_EQ(Visible(lc, "k", 20), "v3");
}

TEST_F(CompactionTest, ChangeSetAndTableNames) {
  WriteTable(7, 1, {{"a"}, {"c"}});
  WriteTable(123456, 2, {{"b"}});
  levelsController& lc = OpenedLevels();
  std::vector<table::TablePtr> tables;
  for (int l : {1, 2}) {
    auto lock = lc.level(l).readLock();
    tables.push_back(lc.level(l).tables(levelHandlerRLocked{})[0]);
  }
  EXPECT_EQ(tablesToString(tables), (std::vector<std::string>{"00007", "123456", "."}));

  compactDef cd;
  cd.thisLevel = &lc.level(1);
  cd.nextLevel = &lc.level(2);
  cd.top = {tables[0]};
  cd.bot = {tables[1]};
  table::TablePtr fresh = MemTable(9, {{"a"}, {"c"}});
  const pb::ManifestChangeSet set = buildChangeSet(cd, std::vector{fresh});
  ASSERT_EQ(set.Changes.size(), 3u);
  EXPECT_EQ(set.Changes[0].Id, 9u);
  EXPECT_EQ(set.Changes[0].Op, pb::ManifestChange_CREATE);
  EXPECT_EQ(set.Changes[0].Level, 2u);
  EXPECT_EQ(set.Changes[1].Id, 7u);
  EXPECT_EQ(set.Changes[1].Op, pb::ManifestChange_DELETE);
  EXPECT_EQ(set.Changes[2].Id, 123456u);
  // An in-memory top table has no record to delete.
  cd.top = {fresh};
  EXPECT_EQ(buildChangeSet(cd, {}).Changes.size(), 1u);
}

TEST_F(CompactionTest, Splits) {
  levelsController& lc = OpenedLevels();
  const struct {
    int bot;
    std::vector<int> ends;  // the bot tables whose biggest key ends a split; -1: open-ended
  } cases[] = {{0, {}}, {1, {-1}}, {3, {-1}}, {4, {2, -1}}, {10, {2, 5, 8, -1}}, {142, {28, 57, 86, 115, -1}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bot);
    compactDef cd;
    cd.thisLevel = &lc.level(1);
    cd.nextLevel = &lc.level(2);
    for (int i = 0; i < c.bot; ++i) {
      char k[16];
      std::snprintf(k, sizeof(k), "k%04d", i);
      cd.bot.push_back(MemTable(static_cast<uint64_t>(i + 1), {{k, 3}}));
    }
    cd.top = {MemTable(1000, {{"k0000", 9}})};
    cd.thisRange = getKeyRange(cd.top);
    cd.nextRange = getKeyRange(cd.bot);
    lc.addSplits(cd);
    ASSERT_EQ(cd.splits.size(), c.ends.size());
    Bytes left = cd.splits.empty() ? Bytes{} : Key("k0000", UINT64_MAX);
    for (size_t s = 0; s < c.ends.size(); ++s) {
      EXPECT_EQ(cd.splits[s].left, left) << s;
      const Bytes right = c.ends[s] < 0 ? Bytes{} : Key(fmt::format("k{:04d}", c.ends[s]), 0);
      EXPECT_EQ(cd.splits[s].right, right) << s;
      left = right;
    }
  }
}

// A compaction over many bot tables runs in parallel splits and keeps
// every key in order.
TEST_F(CompactionTest, SplitCompactionKeepsEveryKey) {
  opt_.BaseTableSize = 4096;
  for (uint64_t i = 0; i < 12; ++i) WriteTable(10 + i, 2, Keys(fmt::format("k{:02d}-", i), 40, 1));
  std::vector<Entry> top;
  for (int i = 0; i < 12; ++i) {
    for (auto& e : Keys(fmt::format("k{:02d}-", i), 40, 2)) top.push_back({e.key, 2, e.key + "-new"});
  }
  WriteTable(1, 1, top);
  levelsController& lc = OpenedLevels();
  discardTs_ = 10;
  ASSERT_TRUE(Compact(lc, 1));
  const std::vector<Got> got = Contents(lc, 2);
  ASSERT_EQ(got.size(), 480u);
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].version, 2u);
    EXPECT_EQ(got[i].value, got[i].key + "-new");
    if (i > 0) {
      EXPECT_LT(got[i - 1].key, got[i].key);
    }
  }
  EXPECT_GT(IDs(lc, 2).size(), 2u);
  EXPECT_TRUE(lc.validate());
  // The MANIFEST agrees.
  levelsController& again = OpenedLevels();
  EXPECT_EQ(Contents(again, 2), got);
}

}  // namespace
}  // namespace kiv::qebdb
