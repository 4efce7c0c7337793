#include "qebdb/txn.h"

#include <cstdlib>
#include <functional>
#include <string>

#include <fmt/format.h>

#include "qebdb/backup_test_helpers.h"
#include "qebdb/db_test_helpers.h"
#include "qebdb/meta.h"
#include "qebdb/panic.h"

namespace kiv::qebdb {
namespace {

using namespace testutil;

class TxnTest : public ::testing::Test {
 protected:
  void SetUp() override { db_ = MustOpen(StoreOptions(dir_.path())); }
  TempDir dir_;
  std::unique_ptr<DB> db_;
};

// Both transactions read k and then write it.
Result<void> readThenWrite(Txn& txn, std::string_view value) {
  auto got = txn.Get(S("k"));
  if (!got && !Is(got.error(), ErrKeyNotFound)) return Fail(got.error());
  return txn.Set(S("k"), S(value));
}

TEST_F(TxnTest, ReadThenWriteConflicts) {
  auto t1 = db_->NewTransaction(true);
  auto t2 = db_->NewTransaction(true);
  ASSERT_TRUE(readThenWrite(*t1, "one"));
  ASSERT_TRUE(readThenWrite(*t2, "two"));
  ASSERT_TRUE(t1->Commit());
  auto r = t2->Commit();
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrConflict));
  EXPECT_EQ(GetText(*db_, "k"), "one");
}

TEST(TxnNoConflicts, LaterCommitWins) {
  TempDir dir;
  Options o = StoreOptions(dir.path());
  o.DetectConflicts = false;
  auto db = MustOpen(o);
  auto t1 = db->NewTransaction(true);
  auto t2 = db->NewTransaction(true);
  ASSERT_TRUE(readThenWrite(*t1, "one"));
  ASSERT_TRUE(readThenWrite(*t2, "two"));
  ASSERT_TRUE(t1->Commit());
  ASSERT_TRUE(t2->Commit());
  EXPECT_EQ(GetText(*db, "k"), "two");
}

TEST_F(TxnTest, WriteOnlyAndReadOnlyNeverConflict) {
  auto w1 = db_->NewTransaction(true);
  auto w2 = db_->NewTransaction(true);
  auto ro = db_->NewTransaction(false);
  ASSERT_TRUE(w1->Set(S("k"), S("1")));
  ASSERT_TRUE(w2->Set(S("k"), S("2")));
  ASSERT_TRUE(ro->Get(S("k")).error().Is(ErrKeyNotFound));
  ASSERT_TRUE(w1->Commit());
  ASSERT_TRUE(w2->Commit());
  EXPECT_TRUE(ro->Commit());
  EXPECT_EQ(GetText(*db_, "k"), "2");
  // A read-only transaction refuses writes before anything else; a
  // finished update transaction refuses them as discarded.
  auto r = ro->Set(S("x"), S("y"));
  EXPECT_TRUE(!r && Is(r.error(), ErrReadOnlyTxn));
  r = w1->Set(S("x"), S("y"));
  EXPECT_TRUE(!r && Is(r.error(), ErrDiscardedTxn));
}

TEST_F(TxnTest, OwnWriteAnswersGetAtReadTsAndIsNoRead) {
  auto t1 = db_->NewTransaction(true);
  ASSERT_TRUE(t1->Set(S("k"), S("mine")));
  auto item = t1->Get(S("k"));
  ASSERT_TRUE(item);
  EXPECT_EQ(item->Version(), t1->ReadTs());
  EXPECT_EQ(Str(*item->ValueCopy()), "mine");
  // A commit of k by another transaction is no conflict: t1 never read
  // k from the store.
  ASSERT_TRUE(Put(*db_, "k", "other"));
  EXPECT_TRUE(t1->Commit());
  EXPECT_EQ(GetText(*db_, "k"), "mine");
}

TEST_F(TxnTest, SnapshotReadsAtOlderTimestamps) {
  ASSERT_TRUE(Put(*db_, "k", "v1"));
  auto old = db_->NewTransaction(false);
  ASSERT_TRUE(Put(*db_, "k", "v2"));
  ASSERT_TRUE(Del(*db_, "gone"));
  // Enough writes to flush several memtables: the old snapshot then reads
  // from level-0 tables.
  for (int i = 0; i < 400; ++i) {
    ASSERT_TRUE(Put(*db_, "fill" + std::to_string(i), std::string(200, 'f')));
  }
  auto item = old->Get(S("k"));
  ASSERT_TRUE(item);
  EXPECT_EQ(Str(*item->ValueCopy()), "v1");
  EXPECT_EQ(GetText(*db_, "k"), "v2");
  auto later = db_->NewTransaction(false);
  EXPECT_TRUE(later->Get(S("fill399")));
  EXPECT_TRUE(Is(old->Get(S("fill0")).error(), ErrKeyNotFound));
}

TEST_F(TxnTest, DeleteAndEntries) {
  ASSERT_TRUE(Put(*db_, "k", "v"));
  ASSERT_TRUE(Del(*db_, "k"));
  EXPECT_EQ(GetText(*db_, "k"), ErrKeyNotFound.text());

  ASSERT_TRUE(db_->Update([](Txn& txn) {
    Entry live = NewEntry(S("meta"), S("m"));
    live.WithMeta(7).WithDiscard();
    live.ExpiresAt = UINT32_MAX;
    if (auto r = txn.SetEntry(std::move(live)); !r) return r;
    Entry expired = NewEntry(S("old"), S("o"));
    expired.ExpiresAt = 1;
    return txn.SetEntry(std::move(expired));
  }));
  auto txn = db_->NewTransaction(false);
  auto item = txn->Get(S("meta"));
  ASSERT_TRUE(item);
  EXPECT_EQ(item->UserMeta(), 7);
  EXPECT_EQ(item->ExpiresAt(), UINT32_MAX);
  EXPECT_TRUE(item->DiscardEarlierVersions());
  EXPECT_TRUE(item->meta() & bitTxn);
  EXPECT_TRUE(Is(txn->Get(S("old")).error(), ErrKeyNotFound));

  // A buffered deletion hides the key from the transaction's own reads.
  auto upd = db_->NewTransaction(true);
  ASSERT_TRUE(upd->Delete(S("meta")));
  EXPECT_TRUE(Is(upd->Get(S("meta")).error(), ErrKeyNotFound));
}

// 1 MiB memtables: a batch may hold more than a 65,000-byte key.
TEST(TxnKeys, KeysRefused) {
  TempDir dir;
  Options o = StoreOptions(dir.path());
  o.MemTableSize = 1 << 20;
  auto db = MustOpen(o);
  auto txn = db->NewTransaction(true);
  struct Case {
    std::string key;
    const Sentinel* want;
  };
  for (const Case& c : {Case{"", &ErrEmptyKey}, Case{"!vedada!x", &ErrInvalidKey}}) {
    auto r = txn->Set(S(c.key), S("v"));
    ASSERT_FALSE(r) << c.key;
    EXPECT_TRUE(Is(r.error(), *c.want)) << c.key;
  }
  EXPECT_TRUE(txn->Set(S(std::string(65000, 'k')), S("v")));
  auto r = txn->Set(S(std::string(65001, 'k')), S("v"));
  ASSERT_FALSE(r);
  const std::string msg(r.error().message());
  EXPECT_TRUE(msg.starts_with("Key with size 65001 exceeded 65000 limit. Key:\n"
                              "00000000  6b 6b 6b 6b 6b 6b 6b 6b  6b 6b 6b 6b 6b 6b 6b 6b  |kkkkkkkkkkkkkkkk|\n"))
      << msg.substr(0, 200);
  // The dump stops after 1,024 bytes: 64 lines.
  EXPECT_NE(msg.find("\n000003f0  "), std::string::npos);
  EXPECT_EQ(msg.find("\n00000400  "), std::string::npos);
}

TEST(TxnMemory, ValueAboveThresholdRefused) {
  Options o = MemoryOptions();
  o.ValueThreshold = 100;
  auto db = MustOpen(o);
  auto txn = db->NewTransaction(true);
  EXPECT_TRUE(txn->Set(S("k"), S(std::string(100, 'v'))));
  auto r = txn->Set(S("k"), S(std::string(200, 'v')));
  ASSERT_FALSE(r);
  const std::string msg(r.error().message());
  EXPECT_TRUE(msg.starts_with("Value with size 200 exceeded 100 limit. Value:\n")) << msg;
  // All 200 bytes: 12 full lines and one of 8.
  EXPECT_NE(msg.find("000000c0  76 76 76 76 76 76 76 76                           |vvvvvvvv|"), std::string::npos)
      << msg;
}

// In memory a value of exactly the threshold stays in the memtable: batches
// count it at its full length, or a memtable near full overflows its arena
// (a fatal "Arena too small"). Run in a child, which exits 0 when the
// store held up.
TEST(TxnMemoryDeathTest, ValuesAtTheThresholdFitTheArena) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto withStore = [](const std::function<bool(DB&, const std::string&)>& fill) {
    const Options o = MemoryOptions();
    auto db = Open(o);
    if (!db) std::_Exit(2);
    const std::string value(static_cast<size_t>(o.ValueThreshold), 'v');
    // Several memtables' worth.
    if (!fill(**db, value)) std::_Exit(3);
    if (Contents(**db).size() != 2000) std::_Exit(4);
    std::_Exit(0);
  };
  const auto transactions = [](DB& db, const std::string& value) {
    int i = 0;
    while (i < 2000) {
      auto txn = db.NewTransaction(true);
      for (; i < 2000; ++i) {
        auto r = txn->Set(S(fmt::format("k{:05d}", i)), S(value));
        if (!r && Is(r.error(), ErrTxnTooBig)) break;
        if (!r) return false;
      }
      if (!txn->Commit()) return false;
    }
    return true;
  };
  const auto loader = [](DB& db, const std::string& value) {
    std::vector<pb::KV> kvs;
    for (int i = 0; i < 2000; ++i) kvs.push_back(MakeKV(fmt::format("k{:05d}", i), value, i + 1));
    return static_cast<bool>(LoadBytes(db, Record(std::move(kvs))));
  };
  EXPECT_EXIT(withStore(transactions), testing::ExitedWithCode(0), "") << "transactions";
  EXPECT_EXIT(withStore(loader), testing::ExitedWithCode(0), "") << "loader";
}

// 64 KiB memtables: batches hold fewer than 102 entries and 9,830 bytes.
TEST_F(TxnTest, CountLimitAtItsBoundary) {
  ASSERT_EQ(db_->opt().maxBatchCount, 102);
  auto txn = db_->NewTransaction(true);
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(txn->Set(S("k" + std::to_string(i)), S("")));
  // The count starts at 1 for the commit marker: the 101st entry reaches
  // 102.
  auto r = txn->Set(S("one-more"), S(""));
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrTxnTooBig));
  ASSERT_TRUE(txn->Commit());
  EXPECT_EQ(GetText(*db_, "k99"), "");
  EXPECT_EQ(Contents(*db_).size(), 100u);
}

TEST(TxnSize, SizeLimitAtItsBoundary) {
  TempDir dir;
  Options o = StoreOptions(dir.path());
  o.ValueThreshold = 9830;  // every value below it stays inline and counts in full
  auto db = MustOpen(o);
  ASSERT_EQ(db->opt().maxBatchSize, 9830);
  // The size starts at 21 and an entry adds key + value + 2 + 10: a value
  // of 9,795 bytes brings it to 9,829.
  auto fits = db->NewTransaction(true);
  ASSERT_TRUE(fits->Set(S("k"), S(std::string(9795, 'v'))));
  auto over = db->NewTransaction(true);
  auto r = over->Set(S("k"), S(std::string(9796, 'v')));
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrTxnTooBig));
  ASSERT_TRUE(fits->Commit());
  EXPECT_EQ(GetText(*db, "k"), std::string(9795, 'v'));
}

TEST_F(TxnTest, CommitMarkerFollowsTheEntries) {
  FeedRecorder recorder(*db_);
  auto txn = db_->NewTransaction(true);
  ASSERT_TRUE(txn->Set(S("b"), S("2")));
  ASSERT_TRUE(txn->Set(S("a"), S("1")));
  ASSERT_TRUE(txn->Commit());
  ASSERT_TRUE(recorder.WaitForCount(3));
  const std::vector<pb::KV> got = recorder.Stop();
  ASSERT_EQ(got.size(), 3u);
  const uint64_t ts = got[0].Version;
  EXPECT_EQ(Str(got[2].Key), "!vedada!txn");
  EXPECT_EQ(Str(got[2].Value), std::to_string(ts));
  for (const pb::KV& kv : got) EXPECT_EQ(kv.Version, ts);
  // The stored entries carry the in-transaction bit.
  auto ro = db_->NewTransaction(false);
  auto item = ro->Get(S("a"));
  ASSERT_TRUE(item);
  EXPECT_TRUE(item->meta() & bitTxn);
  EXPECT_EQ(item->Version(), ts);
}

TEST_F(TxnTest, IteratorsMustCloseBeforeDiscard) {
  auto txn = db_->NewTransaction(true);
  ASSERT_TRUE(txn->Set(S("k"), S("v")));
  auto it = txn->NewIterator(DefaultIteratorOptions());
  EXPECT_THROW(txn->Discard(), Panic);
  EXPECT_THROW((void)txn->Commit(), Panic);
  it->Close();
  EXPECT_TRUE(txn->Commit());
  EXPECT_THROW(txn->NewIterator(DefaultIteratorOptions()), Panic);
  try {
    txn->NewKeyIterator(S("k"), DefaultIteratorOptions());
  } catch (const Panic& p) {
    EXPECT_TRUE(Is(p.error(), ErrDiscardedTxn));
  }
  auto fresh = db_->NewTransaction(false);
  IteratorOptions withPrefix;
  withPrefix.Prefix = {'x'};
  EXPECT_THROW(fresh->NewKeyIterator(S("k"), withPrefix), Panic);
}

TEST_F(TxnTest, ClosedStoreRefusesTransactions) {
  auto pending = db_->NewTransaction(true);
  ASSERT_TRUE(pending->Set(S("k"), S("v")));
  ASSERT_TRUE(db_->Close());
  auto r = Put(*db_, "k", "v");
  EXPECT_TRUE(!r && Is(r.error(), ErrDBClosed));
  r = db_->View([](Txn&) -> Result<void> { return {}; });
  EXPECT_TRUE(!r && Is(r.error(), ErrDBClosed));
  r = pending->Commit();
  EXPECT_TRUE(!r && Is(r.error(), ErrBlockedWrites));
  r = db_->batchSet({NewEntry(S("x"), S("y"))});
  EXPECT_TRUE(!r && Is(r.error(), ErrBlockedWrites));
}

// Every commit seals the current value-log file. A value read from it is
// copied and the file let go before the caller's code runs, so a commit
// from inside Value, or while items are held, does not wait on a reader.
TEST(TxnValueLog, CommitWhileReadingAValueThatRotates) {
  TempDir dir;
  Options o = StoreOptions(dir.path());
  o.ValueLogMaxEntries = 1;
  auto db = MustOpen(o);
  const std::string big(1000, 'b');
  ASSERT_TRUE(Put(*db, "big", big));
  auto txn = db->NewTransaction(true);
  auto item = txn->Get(S("big"));
  ASSERT_TRUE(item);
  auto it = txn->NewIterator(DefaultIteratorOptions());
  it->Rewind();
  ASSERT_TRUE(it->Valid());
  ASSERT_TRUE(item->Value([&](std::span<const uint8_t> v) -> Result<void> {
    EXPECT_EQ(Str(v), big);
    return Put(*db, "other", std::string(1000, 'o'));
  }));
  ASSERT_TRUE(Put(*db, "third", std::string(1000, 't')));
  auto v = it->Item()->ValueCopy();
  ASSERT_TRUE(v);
  EXPECT_EQ(Str(*v), big);
  it->Close();
  txn->Discard();
  EXPECT_EQ(GetText(*db, "other"), std::string(1000, 'o'));
}

}  // namespace
}  // namespace kiv::qebdb
