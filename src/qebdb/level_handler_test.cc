/*
 * Runs levelHandler on small tables with known ids, keys and versions, and checks the order of its
 * list, its lookups, its iterators and its size totals. Many tests read Ref() to follow ownership:
 * a table from MemTable starts with one reference, initTables takes that one over, and
 * tryAddLevel0Table and replaceTables add their own. A test that needs a table to outlive its
 * removal therefore calls IncrRef first. Locks taken for looking at a list are dropped before
 * calls that lock the level again.
 */
#include "qebdb/level_handler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qebdb/levels_test_helpers.h"
#include "qebdb/table/iterator.h"
#include "qebdb/table/merge_iterator.h"
#include "qebdb/y/keys.h"
#include "qebdb/y/text.h"

namespace kiv::qebdb {
namespace {

using namespace testing;
using table::TablePtr;

// Seven levels make level 6 the last one, and the stall count of 3 lets level 0 accept three
// tables and refuse the fourth.
Options LevelOptions() {
  Options o;
  o.MaxLevels = 7;
  o.NumLevelZeroTables = 2;
  o.NumLevelZeroTablesStall = 3;
  return o;
}

// Keeps the list's order, so comparing the result checks the order as well as the members.
std::vector<uint64_t> IDs(const std::vector<TablePtr>& ts) {
  std::vector<uint64_t> out;
  for (const auto& t : ts) out.push_back(t->ID());
  return out;
}

// Three tables of level 1: [b, d], [f, h], [j, l].
std::vector<TablePtr> Level1Tables() {
  // Given out of key order, so that a level that did not sort them would show ids 3, 1, 2 instead
  // of 1, 2, 3.
  return {MemTable(3, {{"j"}, {"l"}}), MemTable(1, {{"b"}, {"d"}}), MemTable(2, {{"f"}, {"h"}})};
}

TEST(LevelHandler, InitSortsAndSums) {
  const Options opt = LevelOptions();
  levelHandler l0(opt, 0), l1(opt, 1);
  // Ids and keys run in opposite directions: by id the order is 4, 6, 9, by smallest key it would
  // be 9, 6, 4. The expectation can therefore tell the two sorts apart.
  std::vector<TablePtr> zero = {MemTable(9, {{"a"}}), MemTable(4, {{"z"}}), MemTable(6, {{"m"}})};
  int64_t size = 0;
  for (const auto& t : zero) size += t->Size();
  l0.initTables(zero);
  l1.initTables(Level1Tables());
  auto lock0 = l0.readLock();
  auto lock1 = l1.readLock();
  EXPECT_EQ(IDs(l0.tables(levelHandlerRLocked{})), (std::vector<uint64_t>{4, 6, 9}));
  EXPECT_EQ(IDs(l1.tables(levelHandlerRLocked{})), (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_EQ(l0.strLevel, "l0");
  EXPECT_EQ(l1.strLevel, "l1");
  EXPECT_FALSE(l1.isLastLevel());
  EXPECT_TRUE(levelHandler(opt, 6).isLastLevel());
  // getTotalSize takes the shared lock itself, and a thread may not lock a std::shared_mutex it
  // already holds.
  lock1.unlock();
  lock0.unlock();
  EXPECT_EQ(l0.getTotalSize(), size);
  EXPECT_EQ(l0.numTables(), 3u);
}

TEST(LevelHandler, TableForKey) {
  const Options opt = LevelOptions();
  levelHandler l1(opt, 1), empty(opt, 2), l0(opt, 0);
  l1.initTables(Level1Tables());
  l0.initTables({MemTable(1, {{"a"}}), MemTable(2, {{"b"}})});
  const struct {
    const levelHandler* level;
    std::string key;
    // Key e lies between [b, d] and [f, h] and still gives table 2, because the lookup compares
    // biggest keys only. m is past the last table and gives none, while level 0 returns both
    // tables, newest first, even for a key outside their ranges.
    std::vector<uint64_t> want;
  } cases[] = {
      {&empty, "a", {}},        {&l1, "a", {1}}, {&l1, "d", {1}},   {&l1, "e", {2}},
      {&l1, "l", {3}},          {&l1, "m", {}},  {&l0, "zz", {2, 1}},
  };
  for (const auto& c : cases) {
    heldTables held = c.level->getTableForKey(Key(c.key, 1));
    EXPECT_EQ(IDs(held.tables), c.want) << c.level->level << " " << c.key;
    // One reference belongs to the level's list and one to held.
    for (const auto& t : held.tables) EXPECT_EQ(t->Ref(), 2) << "a reference for the holder";
    EXPECT_TRUE(held.release());
    // release drops the counts but leaves the pointers in held.tables, so the tables can still be
    // examined.
    for (const auto& t : held.tables) EXPECT_EQ(t->Ref(), 1);
  }
}

TEST(LevelHandler, OverlappingTables) {
  const Options opt = LevelOptions();
  levelHandler l1(opt, 1);
  l1.initTables(Level1Tables());
  auto range = [](std::string_view l, std::string_view r) { return keyRangeOf(Key(l, 1), Key(r, 1)); };
  // A range with either end empty gives (0, 0). The other results are half open: g to k gives (1,
  // 3), since h is the first biggest key not below g, and b, f and j all start at or before k.
  // Ranges that miss every table give equal indexes at the place where they would fall.
  const struct {
    keyRange kr;
    std::pair<size_t, size_t> want;
  } cases[] = {
      {keyRange{}, {0, 0}},
      {keyRange{.left = Key("a", 1)}, {0, 0}},
      {keyRange{.right = Key("z", 1)}, {0, 0}},
      {range("a", "z"), {0, 3}},
      {range("d", "f"), {0, 2}},  // touching both ends
      {range("e", "e"), {1, 1}},  // between two tables
      {range("g", "k"), {1, 3}},
      {range("m", "z"), {3, 3}},
      {range("a", "a"), {0, 0}},
  };
  auto lock = l1.readLock();
  for (const auto& c : cases) EXPECT_EQ(l1.overlappingTables(levelHandlerRLocked{}, c.kr), c.want) << c.kr.String();
}

TEST(LevelHandler, Level0StallCount) {
  const Options opt = LevelOptions();  // stall at 3
  levelHandler l0(opt, 0);
  std::vector<TablePtr> ts;
  for (uint64_t id = 1; id <= 4; ++id) ts.push_back(MemTable(id, {{"k", id, "v"}}));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(l0.tryAddLevel0Table(ts[i]));
  EXPECT_FALSE(l0.tryAddLevel0Table(ts[3]));
  // The refused table has only the test's reference.
  EXPECT_EQ(ts[3]->Ref(), 1);
  // The list was rebuilt twice after this table went in. Each rebuild took a reference for the new
  // list and dropped the old list's, so one for the level and one for the test remain.
  EXPECT_EQ(ts[0]->Ref(), 2);
  auto lock = l0.readLock();
  EXPECT_EQ(IDs(l0.tables(levelHandlerRLocked{})), (std::vector<uint64_t>{1, 2, 3}));
}

TEST(LevelHandler, DeleteAndReplaceBuildNewLists) {
  const Options opt = LevelOptions();
  levelHandler l1(opt, 1);
  std::vector<TablePtr> ts = Level1Tables();  // ids 3, 1, 2
  // initTables takes over one reference of each table, so without these the removals below would
  // drop the last one.
  for (const auto& t : ts) t->IncrRef();      // the test's own references
  l1.initTables(ts);
  const int64_t before = l1.getTotalSize();

  l1.RLock();
  const std::vector<TablePtr>& old = l1.tables(levelHandlerRLocked{});
  // Copied while the lock is held: old refers into the level's list, which is freed once
  // replaceTables has swapped it out. The copy holds pointers only and adds nothing to Ref().
  const std::vector<TablePtr> kept = old;  // what an iterator would hold
  l1.RUnlock();

  TablePtr added = MemTable(7, {{"e"}});
  ASSERT_TRUE(l1.replaceTables(std::vector{ts[2]}, std::vector{added}));  // [f, h] -> [e]
  {
    auto lock = l1.readLock();
    // Table 7 starts at e, so sorting puts it between b and j, where table 2 was.
    EXPECT_EQ(IDs(l1.tables(levelHandlerRLocked{})), (std::vector<uint64_t>{1, 7, 3}));
  }
  EXPECT_EQ(IDs(kept), (std::vector<uint64_t>{1, 2, 3}));
  // The total moves by the difference of the two tables, not by a new sum over the list.
  EXPECT_EQ(l1.getTotalSize(), before - ts[2]->Size() + added->Size());
  EXPECT_EQ(ts[2]->Ref(), 1);
  // One reference is the test's, the other was taken when the new list was published.
  EXPECT_EQ(added->Ref(), 2);

  ASSERT_TRUE(l1.deleteTables(std::vector{ts[1], added}));
  auto lock = l1.readLock();
  EXPECT_EQ(IDs(l1.tables(levelHandlerRLocked{})), (std::vector<uint64_t>{3}));
  lock.unlock();
  EXPECT_EQ(l1.getTotalSize(), ts[0]->Size());
  EXPECT_EQ(ts[1]->Ref(), 1);
  EXPECT_EQ(added->Ref(), 1);
}

TEST(LevelHandler, ReplaceKeepsLevel0OldestFirst) {
  const Options opt = LevelOptions();
  levelHandler l0(opt, 0);
  TablePtr a = MemTable(1, {{"m"}}), b = MemTable(2, {{"x"}}), c = MemTable(3, {{"c"}}), d = MemTable(4, {{"q"}});
  TablePtr merged = MemTable(5, {{"c"}, {"x"}});
  l0.initTables({a, b, c, d});
  // The merge of b and c takes their place, between a and d, whatever its
  // keys; an addition that replaces nothing goes to the end.
  ASSERT_TRUE(l0.replaceTables(std::vector{b, c}, std::vector{merged}));
  {
    auto lock = l0.readLock();
    // In key order the merged table, which starts at c, would come before table 1, which starts at
    // m. Its place in the middle shows that level 0 goes by position.
    EXPECT_EQ(IDs(l0.tables(levelHandlerRLocked{})), (std::vector<uint64_t>{1, 5, 4}));
  }
  TablePtr e = MemTable(6, {{"a"}});
  // With nothing to replace, the insertion index is the list's size, so the table goes last
  // although its key is the smallest.
  ASSERT_TRUE(l0.replaceTables({}, std::vector{e}));
  auto lock = l0.readLock();
  EXPECT_EQ(IDs(l0.tables(levelHandlerRLocked{})), (std::vector<uint64_t>{1, 5, 4, 6}));
}

TEST(LevelHandler, GetNewestVersionAtOrBelow) {
  const Options opt = LevelOptions();
  levelHandler l0(opt, 0);
  // Version 5 in the older table, 7 in the newer one.
  l0.initTables({MemTable(1, {{"k", 5, "five"}, {"other", 9, "x"}}), MemTable(2, {{"k", 7, "seven"}})});
  const struct {
    uint64_t readAt;
    uint64_t version;
    std::string value;
  } cases[] = {{10, 7, "seven"}, {7, 7, "seven"}, {6, 5, "five"}, {5, 5, "five"}, {4, 0, ""}};
  for (const auto& c : cases) {
    auto vs = l0.get(Key("k", c.readAt));
    ASSERT_TRUE(vs) << vs.error().message();
    EXPECT_EQ(vs->Version, c.version) << c.readAt;
    EXPECT_EQ(Str(vs->Value), c.value) << c.readAt;
  }
  // A missing key is a success with an empty record, not an error.
  auto none = l0.get(Key("absent", 10));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(LevelHandler, IteratorsNewestFirstAndPicked) {
  const Options opt = LevelOptions();
  levelHandler l0(opt, 0), l1(opt, 1);
  // Both tables hold k at version 1, so only the order of the iterators decides which value the
  // merge returns.
  l0.initTables({MemTable(1, {{"k", 1, "old"}, {"p", 1, "p"}}), MemTable(2, {{"k", 1, "new"}})});
  l1.initTables(Level1Tables());
  std::vector<std::unique_ptr<y::Iterator>> iters;
  // The iterators read the tables through this list, so it is kept until they are closed.
  tableListRef list = l0.appendIterators(iters, IteratorOptions{});
  ASSERT_EQ(iters.size(), 2u);
  // Newest first: the merge prefers the first input for an equal key.
  auto merged = table::NewMergeIterator(std::move(iters), false);
  merged->Seek(Key("k", 1));
  ASSERT_TRUE(merged->Valid());
  EXPECT_EQ(Str(merged->Value().Value), "new");
  ASSERT_TRUE(merged->Close());

  const struct {
    std::string prefix;
    bool reverse;
    size_t want;  // iterators of l0, then of l1
    std::vector<std::string> keys;
  } cases[] = {
      {"", false, 3, {"b", "d", "f", "h", "j", "l"}},
      {"f", false, 1, {"f"}},
      {"h", true, 1, {"h"}},
      {"x", false, 0, {}},
      {"p", false, 1, {}},  // only level 0's older table
  };
  for (const auto& c : cases) {
    IteratorOptions io;
    io.Prefix.assign(c.prefix.begin(), c.prefix.end());
    io.Reverse = c.reverse;
    std::vector<std::unique_ptr<y::Iterator>> it0, it1;
    tableListRef list0 = l0.appendIterators(it0, io);
    tableListRef list1 = l1.appendIterators(it1, io);
    EXPECT_EQ(it0.size() + it1.size(), c.want) << c.prefix;
    std::vector<std::string> keys;
    if (!it1.empty()) {
      ASSERT_EQ(it1.size(), 1u);
      for (it1[0]->Rewind(); it1[0]->Valid(); it1[0]->Next()) {
        const std::string k = Str(y::ParseKey(it1[0]->Key()));
        // A prefix picks whole tables, not keys: for f the iterator also yields h, which has to be
        // filtered out here.
        if (k.starts_with(c.prefix)) keys.push_back(k);
      }
    }
    std::vector<std::string> want = c.keys;
    if (c.reverse) std::reverse(want.begin(), want.end());
    if (c.prefix != "p") {
      EXPECT_EQ(keys, want) << c.prefix;
    }
    // Closed inside the loop body, while list0 and list1 still hold the tables.
    for (auto& it : it0) EXPECT_TRUE(it->Close());
    for (auto& it : it1) EXPECT_TRUE(it->Close());
  }
}

TEST(LevelHandler, IteratorsShareTheListTheyRead) {
  const Options opt = LevelOptions();
  std::vector<TablePtr> ts = Level1Tables();
  for (const auto& t : ts) t->IncrRef();  // the test's own references
  {
    levelHandler l1(opt, 1);
    l1.initTables(ts);
    std::vector<std::unique_ptr<y::Iterator>> iters;
    tableListRef list = l1.appendIterators(iters, IteratorOptions{});
    ASSERT_EQ(iters.size(), 1u);
    // The second reference is the list's. Sharing the list raises its holder count and leaves the
    // tables' counts alone.
    for (const auto& t : ts) EXPECT_EQ(t->Ref(), 2) << "none of the iterator's own";
    // A compaction takes every table away while the iterator reads them.
    ASSERT_TRUE(l1.deleteTables(ts));
    for (const auto& t : ts) EXPECT_EQ(t->Ref(), 2) << "the iterator's list still holds them";
    std::vector<std::string> keys;
    for (iters[0]->Rewind(); iters[0]->Valid(); iters[0]->Next()) keys.push_back(Str(y::ParseKey(iters[0]->Key())));
    EXPECT_EQ(keys, (std::vector<std::string>{"b", "d", "f", "h", "j", "l"}));
    ASSERT_TRUE(iters[0]->Close());
    // The level let go of this list in deleteTables, so this is the last holder and the release
    // drops each table from 2 to 1.
    ASSERT_TRUE(list.release());
    for (const auto& t : ts) EXPECT_EQ(t->Ref(), 1) << "let go with the list";
  }
  {
    levelHandler l0(opt, 0);
    // Three tables just fit under the stall count. Each gets a reference from the level, which the
    // level's destructor leaves in place.
    for (const auto& t : ts) ASSERT_TRUE(l0.tryAddLevel0Table(t));
  }
  for (const auto& t : ts) EXPECT_EQ(t->Ref(), 2) << "a level that goes keeps its tables' files";
}

TEST(LevelHandler, ValidateTexts) {
  const Options opt = LevelOptions();
  levelHandler l0(opt, 0), ok(opt, 1), overlap(opt, 2);
  // These tables overlap, which level 0 allows.
  l0.initTables({MemTable(1, {{"a"}, {"z"}}), MemTable(2, {{"b"}})});
  ok.initTables(Level1Tables());
  // The first table ends at m and the second starts at c, so the check of neighbours fails at j=1.
  overlap.initTables({MemTable(1, {{"a"}, {"m"}}), MemTable(2, {{"c"}, {"z"}})});
  EXPECT_TRUE(l0.validate());
  EXPECT_TRUE(ok.validate());
  auto r = overlap.validate();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "Inter: Biggest(j-1)[1] \n" + y::HexDump(Key("m", 1)) + "\n vs Smallest(j)[2]: \n" +
                y::HexDump(Key("c", 1)) + "\n: level=2 j=1 numTables=2");
}

TEST(LevelHandler, CloseKeepsFilesAndReferences) {
  const Options opt = LevelOptions();
  levelHandler l1(opt, 1);
  std::vector<TablePtr> ts = Level1Tables();
  l1.initTables(ts);
  EXPECT_TRUE(l1.close());
  // Closing leaves the reference that the level took over from the test.
  for (const auto& t : ts) EXPECT_EQ(t->Ref(), 1);
}

TEST(LevelHandler, DecrRefsDropsEveryReference) {
  std::vector<TablePtr> ts = Level1Tables();
  // Raises the counts to 2, so that decrRefs brings them to 1 and the tables can still be read.
  for (const auto& t : ts) t->IncrRef();
  EXPECT_TRUE(decrRefs(ts));
  for (const auto& t : ts) EXPECT_EQ(t->Ref(), 1);
}

}  // namespace
}  // namespace kiv::qebdb
