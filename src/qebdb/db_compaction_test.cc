// Compaction in a running store: the close-time compaction, Flatten,
// CompactRange, the discard timestamp, and the versions a flush leaves out.
#include <gtest/gtest.h>

#include <ctime>

#include "qebdb/db_test_helpers.h"
#include "qebdb/levels_test_helpers.h"
#include "qebdb/meta.h"
#include "qebdb/table/iterator.h"

namespace kiv::qebdb {
namespace {

using namespace testutil;

std::string Key(char prefix, int i) { return fmt::format("{}{:04d}", prefix, i); }

class DBCompactionTest : public ::testing::Test {
 protected:
  Options Opts() const {
    Options o = StoreOptions(dir_.path());
    o.MemTableSize = 16 << 10;
    o.BaseTableSize = 8 << 10;
    o.BaseLevelSize = 32 << 10;
    o.LevelSizeMultiplier = 2;
    o.MaxLevels = 5;
    o.CompactL0OnClose = false;
    return o;
  }
  // Closes and opens the store again: the memtables become level-0 tables.
  void Reopen(const Options& o) {
    ASSERT_TRUE(db_->Close());
    db_ = MustOpen(o);
    ASSERT_NE(db_, nullptr);
  }
  void PutRange(char prefix, int n, const std::string& value) {
    // Small transactions: a batch holds at most 15% of a memtable.
    for (int i = 0; i < n; i += 10) {
      auto r = db_->Update([&](Txn& txn) -> Result<void> {
        for (int j = i; j < std::min(n, i + 10); ++j) {
          if (auto r = txn.Set(S(Key(prefix, j)), S(value)); !r) return r;
        }
        return {};
      });
      ASSERT_TRUE(r) << r.error().message();
    }
  }
  void DeleteRange(char prefix, int n) {
    for (int i = 0; i < n; ++i) ASSERT_TRUE(Del(*db_, Key(prefix, i)));
  }
  // The levels that hold tables.
  std::vector<int> HeldLevels() {
    std::vector<int> out;
    for (const LevelInfo& l : db_->lc()->getLevelInfo()) {
      if (l.NumTables > 0) out.push_back(l.Level);
    }
    return out;
  }
  // Entries in all tables, every version counted.
  uint64_t StoredEntries() {
    uint64_t n = 0;
    for (const TableInfo& t : db_->lc()->getTableInfo()) n += t.KeyCount;
    return n;
  }

  TempDir dir_;
  std::unique_ptr<DB> db_;
};

TEST_F(DBCompactionTest, FlattenLeavesOneLevel) {
  const Options o = Opts();
  db_ = MustOpen(o);
  PutRange('a', 2000, std::string(40, 'x'));
  Reopen(o);
  ASSERT_TRUE(db_->Flatten(3));
  const std::vector<int> first = HeldLevels();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_NE(first[0], 0);

  // Newer versions over part of it, in level 0, flatten into the same level.
  PutRange('a', 500, "new");
  PutRange('b', 300, "b");
  Reopen(o);
  ASSERT_GT(db_->lc()->level(0).numTables(), 0u);
  ASSERT_TRUE(db_->Flatten(2));
  const std::vector<int> second = HeldLevels();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(second[0], 0);
  const auto got = Contents(*db_);
  ASSERT_EQ(got.size(), 2300u);
  EXPECT_EQ(got.at(Key('a', 0)), "new");
  EXPECT_EQ(got.at(Key('a', 1999)), std::string(40, 'x'));
  EXPECT_EQ(got.at(Key('b', 299)), "b");
  // Nothing old is left: one version per key.
  EXPECT_EQ(StoredEntries(), 2300u);
}

TEST_F(DBCompactionTest, CompactRangeDropsWhatNoReaderSees) {
  const Options o = Opts();
  db_ = MustOpen(o);
  PutRange('a', 1000, "a");
  PutRange('b', 1000, "b");
  Reopen(o);
  ASSERT_TRUE(db_->Flatten(2));
  DeleteRange('b', 1000);
  PutRange('a', 10, "a2");
  Reopen(o);
  ASSERT_EQ(StoredEntries(), 3010u);

  // Only the tables holding b keys: the deletions and what they hide go.
  ASSERT_TRUE(db_->CompactRange(S("b"), S("c")));
  EXPECT_EQ(db_->lc()->level(0).numTables(), 0u);
  const auto got = Contents(*db_);
  EXPECT_EQ(got.size(), 1000u);
  EXPECT_EQ(got.at(Key('a', 0)), "a2");
  EXPECT_EQ(got.count(Key('b', 0)), 0u);
  EXPECT_LE(StoredEntries(), 1010u);

  // Unbounded: the old versions of the first a keys go too.
  ASSERT_TRUE(db_->CompactRange({}, {}));
  EXPECT_EQ(StoredEntries(), 1000u);
  EXPECT_EQ(Contents(*db_), got);
}

TEST_F(DBCompactionTest, CompactRangeOfAnEmptyStoreOrRange) {
  const Options o = Opts();
  db_ = MustOpen(o);
  ASSERT_TRUE(db_->CompactRange({}, {}));
  PutRange('a', 100, "a");
  Reopen(o);
  const size_t l0 = db_->lc()->level(0).numTables();
  ASSERT_GT(l0, 0u);
  ASSERT_TRUE(db_->CompactRange(S("x"), S("z")));
  EXPECT_EQ(db_->lc()->level(0).numTables(), l0);
  EXPECT_EQ(Contents(*db_).size(), 100u);
}

TEST_F(DBCompactionTest, TheDiscardTimestampKeepsNewerVersions) {
  const Options o = Opts();
  db_ = MustOpen(o);
  ASSERT_TRUE(Put(*db_, "k", "v1"));
  const uint64_t first = db_->MaxVersion();
  ASSERT_TRUE(Put(*db_, "k", "v2"));
  ASSERT_TRUE(Put(*db_, "k", "v3"));
  Reopen(o);
  db_->SetDiscardTs(first + 1);
  ASSERT_TRUE(db_->Flatten(1));
  // v1 is hidden by v2 at or below the timestamp; v3 is above it.
  EXPECT_EQ(StoredEntries(), 2u);
  EXPECT_EQ(GetText(*db_, "k"), "v3");

  db_->SetDiscardTs(UINT64_MAX);
  ASSERT_TRUE(db_->CompactRange({}, {}));
  EXPECT_EQ(StoredEntries(), 1u);
  EXPECT_EQ(GetText(*db_, "k"), "v3");
}

// A flush leaves out what a compaction would drop, and nothing else: the
// versions of a key below the one at or under the discard timestamp that
// ends its history.
TEST(FlushedVersions, OnlyVersionsNoReaderSeesAreLeftOut) {
  using testing::Entry;
  const uint64_t past = static_cast<uint64_t>(std::time(nullptr)) - 60;
  struct Case {
    const char* name;
    std::vector<Entry> memtable;
    flushedVersions keep;
    std::vector<uint64_t> kept;  // versions of "k", newest first
  };
  const std::vector<Case> cases = {
      {"above the timestamp, all stay", {{"k", 5}, {"k", 6}, {"k", 7}}, {4, 1}, {7, 6, 5}},
      {"the newest at or below it ends the history", {{"k", 2}, {"k", 3}, {"k", 5}}, {4, 1}, {5, 3}},
      {"two versions kept", {{"k", 1}, {"k", 2}, {"k", 3}}, {9, 2}, {3, 2}},
      {"a deletion stays, what it hides goes", {{"k", 1}, {"k", 2, "", bitDelete}, {"k", 3}}, {9, 5}, {3, 2}},
      {"an expired value stays, what it hides goes", {{"k", 1}, {"k", 2, "x", 0, past}}, {9, 5}, {2}},
      {"discard-earlier ends the history", {{"k", 1}, {"k", 2, "x", bitDiscardEarlierVersions}}, {9, 5}, {2}},
      {"a merge entry does not count", {{"k", 1}, {"k", 2, "x", bitMergeEntry}}, {9, 1}, {2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Entry> entries = c.memtable;
    entries.push_back({"j", 1});  // another key, before "k"
    entries.push_back({"m", 1});  // and one after it
    table::TablePtr in = testing::MemTable(1, entries);
    std::map<uint32_t, int64_t> discarded;
    auto it = in->NewIterator(0);
    auto b = buildL0Table(*it, testing::TestTableOptions(), c.keep, discarded);
    auto out = table::OpenInMemoryTable(b->Finish(), 2, testing::TestTableOptions());
    b->Close();
    ASSERT_TRUE(out) << out.error().message();
    std::vector<uint64_t> kept;
    std::vector<std::string> others;
    auto oi = (*out)->NewIterator(0);
    for (oi->Rewind(); oi->Valid(); oi->Next()) {
      const std::string user = Str(y::ParseKey(oi->Key()));
      if (user == "k") {
        kept.push_back(y::ParseTs(oi->Key()));
      } else {
        others.push_back(user);
      }
    }
    (void)oi->Close();
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(others, (std::vector<std::string>{"j", "m"}));
    EXPECT_TRUE(discarded.empty());  // no value pointers here
    ASSERT_TRUE((*out)->DecrRef());
    ASSERT_TRUE(in->DecrRef());
  }
}

// In a store: a snapshot keeps every version it may read through a flush;
// once no reader is left, the older versions of a flushed key are not
// written, their value-log bytes count as garbage, and a flushed deletion
// still hides the value in an older table.
TEST_F(DBCompactionTest, FlushKeepsWhatReadersSee) {
  Options o = Opts();
  o.ValueThreshold = 1;  // every value in the value log
  db_ = MustOpen(o);
  ASSERT_TRUE(Put(*db_, "k", "v1"));
  auto snap = db_->NewTransaction(false);
  for (const char* v : {"v2", "v3", "v4"}) ASSERT_TRUE(Put(*db_, "k", v));
  ASSERT_TRUE(db_->Flush());
  EXPECT_EQ(StoredEntries(), 4u);
  auto seen = snap->Get(S("k"));
  ASSERT_TRUE(seen) << seen.error().message();
  EXPECT_EQ(Str(*seen->ValueCopy()), "v1");
  snap->Discard();

  const uint32_t fid = db_->vlog().sortedFids().back();
  const int64_t garbage = db_->vlog().discard()->Update(fid, 0);
  for (const char* v : {"v5", "v6", "v7"}) ASSERT_TRUE(Put(*db_, "k", v));
  ASSERT_TRUE(Put(*db_, "other", "x"));  // the read watermark passes v7
  ASSERT_TRUE(db_->Flush());
  EXPECT_EQ(StoredEntries(), 4u + 2u);  // k at v7 and other
  EXPECT_GT(db_->vlog().discard()->Update(fid, 0), garbage);
  EXPECT_EQ(GetText(*db_, "k"), "v7");

  ASSERT_TRUE(Del(*db_, "k"));
  ASSERT_TRUE(Put(*db_, "other", "y"));
  ASSERT_TRUE(db_->Flush());
  EXPECT_EQ(GetText(*db_, "k"), "Key not found");
  Reopen(o);
  EXPECT_EQ(GetText(*db_, "k"), "Key not found");
  ASSERT_TRUE(db_->CompactRange({}, {}));
  EXPECT_EQ(Contents(*db_), (std::map<std::string, std::string>{{"other", "y"}}));
}

TEST_F(DBCompactionTest, CloseCompactsLevelZeroWhenAsked) {
  for (const bool compact : {false, true}) {
    SCOPED_TRACE(compact);
    TempDir dir;
    Options o = StoreOptions(dir.path());
    o.CompactL0OnClose = compact;
    {
      auto db = MustOpen(o);
      ASSERT_TRUE(Put(*db, "a", "1"));
      ASSERT_TRUE(db->Close());
    }
    auto db = MustOpen(o);
    EXPECT_EQ(db->lc()->level(0).numTables(), compact ? 0u : 1u);
    EXPECT_EQ(GetText(*db, "a"), "1");
  }
}

TEST_F(DBCompactionTest, RefusedWhenReadOnlyOrClosed) {
  Options o = Opts();
  db_ = MustOpen(o);
  ASSERT_TRUE(Put(*db_, "a", "1"));
  ASSERT_TRUE(db_->Close());
  EXPECT_TRUE(Is(db_->Flatten(2).error(), ErrDBClosed));
  EXPECT_TRUE(Is(db_->CompactRange({}, {}).error(), ErrDBClosed));

  o.ReadOnly = true;
  db_ = MustOpen(o);
  EXPECT_FALSE(db_->Flatten(2));
  EXPECT_FALSE(db_->CompactRange({}, {}));
  EXPECT_EQ(GetText(*db_, "a"), "1");
}

}  // namespace
}  // namespace kiv::qebdb
