/*
 * Exercises the adapter through its public interface against real stores in temporary directories.
 * The fixture opens a fresh database for each of its tests, while the NewTest, BackupTest,
 * RegistryTest and ModelTest cases open their own, since they need particular options, several
 * directories or reopening. The helpers turn strings into byte views and back, and report failed
 * opens and reads. Several tests close a database while iterators or threads still use it, and the
 * last one compares random operations with a std::map.
 */
#include "database/qebdb/database.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "database/manager/manager.h"
#include "database/qebdb/keys.h"
#include "database/qebdb/testutil_test.h"
#include "qebdb/errors.h"

namespace kiv::database::qebdb {
namespace {

using testing::Entries;
using testing::LogCapture;
using testing::TempDir;

// Small memtables and caches, so that tests stay light.
const std::string kSmall =
    R"({"memTableSize":1048576,"blockCacheSize":1048576,"indexCacheSize":1048576,"valueLogFileSize":1048576})";

// The view does not own its bytes. A temporary string passed here lives only to the end of the
// full expression, so a batch written in a later statement depends on having its own copy.
BytesView B(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }
std::string S(BytesView b) { return {b.begin(), b.end()}; }

// Returns a view into json, so the string must live until New has returned. An empty string gives
// present but empty bytes, which New treats differently from nullopt.
std::optional<BytesView> Cfg(const std::string& json) { return B(json); }

std::unique_ptr<Database> MustNew(const std::string& dir, std::optional<BytesView> cfg = Cfg(kSmall)) {
  auto db = New(dir, cfg, "test", nullptr);
  // ASSERT_TRUE cannot be used in a function that returns a value, so a failed open is recorded
  // and a null pointer is returned.
  EXPECT_TRUE(db) << db.error().message();
  return db ? std::move(*db) : nullptr;
}

std::string MustGet(Database& db, std::string_view k) {
  auto v = db.Get(B(k));
  EXPECT_TRUE(v) << v.error().message();
  // An empty string stands for a failed read as well as an empty value; the expectation above
  // tells them apart.
  return v ? S(*v) : "";
}

class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override { db_ = MustNew(dir_.path()); }
  // Declared before db_ so that it is destroyed after it: the database closes while its directory
  // object still exists.
  TempDir dir_;
  std::unique_ptr<Database> db_;
};

TEST(NewTest, EmptyPath) {
  auto db = New("", std::nullopt, "ns", nullptr);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().message(), "vedadadb: database path required");
}

TEST_F(DatabaseTest, EmptyKeyAndPlaceholderAreOneEntry) {
  const std::string placeholder(emptyKeyPlaceholder.begin(), emptyKeyPlaceholder.end());
  ASSERT_TRUE(db_->Put({}, B("empty")));
  // The alias is checked in both directions: written as empty and read by the placeholder, then
  // written by the placeholder and read as empty. Len stays at 1 because the second write replaces
  // the first.
  EXPECT_EQ(MustGet(*db_, placeholder), "empty");
  ASSERT_TRUE(db_->Put(B(placeholder), B("placeholder")));
  EXPECT_EQ(MustGet(*db_, ""), "placeholder");
  EXPECT_EQ(*db_->Has({}), true);
  EXPECT_EQ(*db_->Len(), 1);
  ASSERT_TRUE(db_->Update([&](database::Txn& txn) -> Result<void> {
    auto v = txn.Get({});
    EXPECT_TRUE(v && S(*v) == "placeholder");
    return txn.Delete(B(placeholder));
  }));
  EXPECT_TRUE(Is(db_->Get({}).error(), ErrNotFound));
  EXPECT_EQ(*db_->Has(B(placeholder)), false);
  EXPECT_EQ(*db_->Len(), 0);
}

TEST_F(DatabaseTest, AbsentKeyIsNotFound) {
  auto v = db_->Get(B("nope"));
  ASSERT_FALSE(v);
  EXPECT_TRUE(Is(v.error(), ErrNotFound));
  EXPECT_EQ(v.error().message(), "not found");
  EXPECT_EQ(*db_->Has(B("nope")), false);
  // Deleting an absent key succeeds.
  ASSERT_TRUE(db_->Delete(B("nope")));
}

TEST_F(DatabaseTest, ReservedPrefixIsRefused) {
  auto r = db_->Put(B("!vedada!x"), B("v"));
  ASSERT_FALSE(r);
  // The store's own error must still be recognisable after mapResult.
  EXPECT_TRUE(Is(r.error(), ::kiv::qebdb::ErrInvalidKey));
}

TEST_F(DatabaseTest, UpdateCommitsOnlyWhenFnSucceeds) {
  const Sentinel boom{"boom"};
  auto r = db_->Update([&](database::Txn& txn) -> Result<void> {
    // The write succeeds inside the transaction, so its absence afterwards shows that fn's error
    // dropped it.
    EXPECT_TRUE(txn.Put(B("a"), B("1")));
    return Fail(boom);
  });
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), boom));
  EXPECT_FALSE(*db_->Has(B("a")));

  ASSERT_TRUE(db_->Update([&](database::Txn& txn) -> Result<void> {
    if (auto p = txn.Put(B("a"), B("1")); !p) return p;
    if (auto p = txn.Put(B("b"), B("2")); !p) return p;
    // The transaction reads its own writes, iterators included.
    EXPECT_TRUE(*txn.Has(B("a")));
    // Starts at "b", so the pending "a" is passed over and one entry is left.
    auto it = txn.NewIteratorWithStart(B("b"));
    EXPECT_TRUE(it->Next());
    EXPECT_EQ(S(it->Key()), "b");
    EXPECT_FALSE(it->Next());
    // Left open on purpose: the transaction's end closes it.
    return txn.Delete(B("a"));
  }));
  // "a" was put and then deleted in the same transaction; the later operation wins at commit.
  EXPECT_FALSE(*db_->Has(B("a")));
  EXPECT_EQ(MustGet(*db_, "b"), "2");
}

TEST_F(DatabaseTest, PutWithTTL) {
  ASSERT_TRUE(db_->Update([&](database::Txn& txn) -> Result<void> {
    if (auto r = txn.PutWithTTL(B("live"), B("1"), std::chrono::hours(1)); !r) return r;
    // Zero and negative lifetimes are accepted as writes, but the entries count as expired at
    // once.
    if (auto r = txn.PutWithTTL(B("gone"), B("1"), std::chrono::nanoseconds(0)); !r) return r;
    return txn.PutWithTTL(B("past"), B("1"), -std::chrono::hours(1));
  }));
  EXPECT_EQ(MustGet(*db_, "live"), "1");
  EXPECT_FALSE(*db_->Has(B("gone")));
  EXPECT_FALSE(*db_->Has(B("past")));
}

TEST_F(DatabaseTest, Iterators) {
  for (const char* k : {"a", "ab", "abc", "b", "ba", "c"}) ASSERT_TRUE(db_->Put(B(k), B(std::string("v") + k)));
  // Expects a new iterator: the first Next moves onto the first entry, and Key and Value are read
  // only after Next has returned true.
  auto keys = [](std::unique_ptr<database::Iterator> it) {
    std::string out;
    while (it->Next()) out += S(it->Key()) + "=" + S(it->Value()) + " ";
    // Error returns a Result, so true means that the walk ended without an error.
    EXPECT_TRUE(it->Error());
    it->Release();
    return out;
  };
  EXPECT_EQ(keys(db_->NewIterator()), "a=va ab=vab abc=vabc b=vb ba=vba c=vc ");
  EXPECT_EQ(keys(db_->NewIteratorWithPrefix(B("a"))), "a=va ab=vab abc=vabc ");
  // The start need not exist: "abd" sorts after "abc" and before "b", so the walk begins at "b".
  EXPECT_EQ(keys(db_->NewIteratorWithStart(B("abd"))), "b=vb ba=vba c=vc ");
  EXPECT_EQ(keys(db_->NewIteratorWithStartAndPrefix(B("ab"), B("a"))), "ab=vab abc=vabc ");
  // A start before the prefix range is harmless: "0" sorts before "b", and the walk begins at the
  // first key with the prefix.
  EXPECT_EQ(keys(db_->NewIteratorWithStartAndPrefix(B("0"), B("b"))), "b=vb ba=vba ");
  // "c" lies beyond every key that starts with "b", so nothing is left.
  EXPECT_EQ(keys(db_->NewIteratorWithStartAndPrefix(B("c"), B("b"))), "");
  EXPECT_EQ(keys(db_->NewIteratorWithPrefix(B("d"))), "");

  // An iterator reads the snapshot it was made on.
  auto it = db_->NewIterator();
  // "0" sorts before "a", so it would come first if the iterator saw later writes.
  ASSERT_TRUE(db_->Put(B("0"), B("new")));
  ASSERT_TRUE(it->Next());
  EXPECT_EQ(S(it->Key()), "a");
}

TEST_F(DatabaseTest, BatchGathersReplaysAndWrites) {
  auto b = db_->NewBatch();
  EXPECT_EQ(&b->Inner(), b.get());
  ASSERT_TRUE(b->Put(B("k1"), B("v1")));
  ASSERT_TRUE(b->Put(B("k2"), B("v22")));
  ASSERT_TRUE(b->Delete(B("k1")));
  // Two puts count key and value, the delete its key: 2 + 2, then 2 + 3, then 2, in all 11. The
  // earlier put of k1 still counts although the delete overrides it.
  EXPECT_EQ(b->Size(), 2 + 2 + 2 + 3 + 2);
  EXPECT_FALSE(*db_->Has(B("k2")));  // nothing before Write

  struct recorder final : KeyValueWriterDeleter {
    std::string log;
    Result<void> Delete(BytesView k) override {
      log += "del " + S(k) + ";";
      return {};
    }
    Result<void> Put(BytesView k, BytesView v) override {
      log += "put " + S(k) + "=" + S(v) + ";";
      return {};
    }
  } rec;
  ASSERT_TRUE(b->Replay(rec));
  // Replay keeps the order and both operations on k1, before anything is written.
  EXPECT_EQ(rec.log, "put k1=v1;put k2=v22;del k1;");

  ASSERT_TRUE(b->Write());
  EXPECT_FALSE(*db_->Has(B("k1")));
  EXPECT_EQ(MustGet(*db_, "k2"), "v22");
  b->Reset();
  EXPECT_EQ(b->Size(), 0);
  // A reset batch has no operations, and writing it succeeds without a transaction.
  ASSERT_TRUE(b->Write());
}

TEST_F(DatabaseTest, BatchBeyondOneTransactionIsSplit) {
  const int64_t limit = db_->StoreOptions().maxBatchSize;
  auto b = db_->NewBatch();
  const std::string value(200, 'v');
  int n = 0;
  // Each pair has an 11-byte key and a 200-byte value, 211 bytes against the 220 counted here. The
  // total is thus about 2.9 times the limit, more than one transaction can take.
  for (int64_t bytes = 0; bytes < 3 * limit; bytes += 220, ++n) {
    ASSERT_TRUE(b->Put(B(fmt::format("key{:08d}", n)), B(value)));
  }
  ASSERT_TRUE(b->Write());
  // A count of n shows that the operations refused at the split points were applied again and not
  // lost.
  EXPECT_EQ(*db_->Len(), n);
  EXPECT_EQ(MustGet(*db_, fmt::format("key{:08d}", n - 1)), value);
}

TEST_F(DatabaseTest, HealthSyncAndCompact) {
  auto h = db_->HealthCheck({});
  ASSERT_TRUE(h);
  EXPECT_EQ((*h)["open"], true);
  EXPECT_TRUE(db_->Sync());
  EXPECT_TRUE(db_->Compact({}, {}));
}

TEST_F(DatabaseTest, CloseTwiceAndOperationsAfterClose) {
  ASSERT_TRUE(db_->Put(B("k"), B("v")));
  // Left open across Close on purpose, to see how it ends.
  auto open = db_->NewIterator();
  ASSERT_TRUE(db_->Close());
  auto again = db_->Close();
  ASSERT_FALSE(again);
  EXPECT_TRUE(Is(again.error(), ErrClosed));
  EXPECT_EQ(again.error().message(), "closed");

  // The iterator left open was ended by Close.
  EXPECT_FALSE(open->Next());
  EXPECT_TRUE(Is(open->Error().error(), ErrClosed));
  // Releasing an iterator that Close has already ended must still work.
  open->Release();

  // Only fills the parameters of Backup and Load, which are turned away before they read or write.
  struct nullIO final : Writer, Reader {
    Result<void> Write(std::span<const uint8_t>) override { return {}; }
    Result<size_t> Read(std::span<uint8_t>) override { return 0; }
  } io;
  auto closed = [](const auto& r) { return !r && Is(r.error(), ErrClosed); };
  EXPECT_TRUE(closed(db_->Get(B("k"))));
  EXPECT_TRUE(closed(db_->Has(B("k"))));
  EXPECT_TRUE(closed(db_->Put(B("k"), B("v"))));
  EXPECT_TRUE(closed(db_->Delete(B("k"))));
  EXPECT_TRUE(closed(db_->Len()));
  EXPECT_TRUE(closed(db_->Update([](database::Txn&) -> Result<void> { return {}; })));
  EXPECT_TRUE(closed(db_->Sync()));
  EXPECT_TRUE(closed(db_->HealthCheck({})));
  EXPECT_TRUE(closed(db_->Compact({}, {})));
  EXPECT_TRUE(closed(db_->Backup(io, 0)));
  EXPECT_TRUE(closed(db_->Load(io)));
  auto b = db_->NewBatch();
  // Gathering works on a closed database, since the batch reaches the store only in Write.
  ASSERT_TRUE(b->Put(B("k"), B("v")));
  EXPECT_TRUE(closed(b->Write()));
  auto it = db_->NewIteratorWithPrefix(B("k"));
  EXPECT_FALSE(it->Next());
  EXPECT_TRUE(closed(it->Error()));
}

TEST_F(DatabaseTest, CloseWaitsForRunningOperations) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> users;
  for (int t = 0; t < 4; ++t) {
    users.emplace_back([&, t] {
      for (int i = 0; !stop; ++i) {
        // Each thread has 50 keys of its own, so threads never write the same key and a Get after
        // a successful Put must find it.
        const std::string k = fmt::format("t{}-{}", t, i % 50);
        auto p = db_->Put(B(k), B("v"));
        if (!p) {
          EXPECT_TRUE(Is(p.error(), ErrClosed)) << p.error().message();
          return;
        }
        auto g = db_->Get(B(k));
        // Close may come between the Put and the Get, so ErrClosed is accepted here, but no other
        // failure.
        if (!g && Is(g.error(), ErrClosed)) return;
        EXPECT_TRUE(g);
      }
    });
  }
  // Gives the threads time to be in the middle of operations when Close is called.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(db_->Close());
  stop = true;
  for (auto& u : users) u.join();
}

// A buffer in memory that Backup appends to and Load then reads from the front. pos moves only
// with reads, so one object serves both in turn.
struct memIO final : Writer, Reader {
  std::vector<uint8_t> data;
  size_t pos = 0;
  Result<void> Write(std::span<const uint8_t> p) override {
    data.insert(data.end(), p.begin(), p.end());
    return {};
  }
  Result<size_t> Read(std::span<uint8_t> p) override {
    // At the end of the data n is 0, which tells the reader that the stream is over.
    const size_t n = std::min(p.size(), data.size() - pos);
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(pos), n, p.begin());
    pos += n;
    return n;
  }
};

TEST(BackupTest, BackupLoadsIntoAnotherDatabase) {
  TempDir a, b;
  auto src = MustNew(a.path());
  ASSERT_TRUE(src->Put(B("k1"), B("v1")));
  ASSERT_TRUE(src->Put({}, B("empty")));
  // 2000 bytes exceed the value threshold of 256 in use here, so the backup also has to carry a
  // value kept in the value log.
  ASSERT_TRUE(src->Put(B("big"), B(std::string(2000, 'b'))));
  memIO full;
  auto since = src->Backup(full, 0);
  ASSERT_TRUE(since) << since.error().message();
  EXPECT_GT(*since, 0u);
  ASSERT_TRUE(src->Delete(B("k1")));
  ASSERT_TRUE(src->Put(B("k2"), B("v2")));
  memIO inc;
  // Starting from the version the first backup returned, this stream has to carry the deletion of
  // k1 and the new k2.
  ASSERT_TRUE(src->Backup(inc, *since));

  auto dst = MustNew(b.path());
  ASSERT_TRUE(dst->Load(full)) << "full";
  EXPECT_EQ(MustGet(*dst, "k1"), "v1");
  EXPECT_EQ(MustGet(*dst, ""), "empty");
  EXPECT_EQ(MustGet(*dst, "big"), std::string(2000, 'b'));
  ASSERT_TRUE(dst->Load(inc));
  // The deletion has to travel in the stream, or the k1 from the full backup would remain.
  EXPECT_FALSE(*dst->Has(B("k1")));
  EXPECT_EQ(MustGet(*dst, "k2"), "v2");
  // The three are the empty key, "big" and "k2".
  EXPECT_EQ(*dst->Len(), 3);
  // A later write gets a version above everything loaded.
  ASSERT_TRUE(dst->Put(B("k2"), B("after")));
  EXPECT_EQ(MustGet(*dst, "k2"), "after");

  memIO damaged;
  // Bytes that Backup did not write have to make Load fail.
  damaged.data = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3};
  EXPECT_FALSE(dst->Load(damaged));
}

TEST_F(DatabaseTest, CompactKeepsWhatIsVisible) {
  // Enough to flush several memtables into tables.
  auto b = db_->NewBatch();
  // A 6-byte key and a 100-byte value make 106 bytes, so 20000 pairs come to about 2.1 MB against
  // a memtable of 1 MiB.
  for (int i = 0; i < 20000; ++i) ASSERT_TRUE(b->Put(B(fmt::format("k{:05d}", i)), B(std::string(100, 'v'))));
  ASSERT_TRUE(b->Write());
  b->Reset();
  // Deletes the even numbers, 10000 of the 20000 keys. Hence k00100 is gone below and k00101
  // remains.
  for (int i = 0; i < 20000; i += 2) ASSERT_TRUE(b->Delete(B(fmt::format("k{:05d}", i))));
  ASSERT_TRUE(b->Write());
  ASSERT_TRUE(db_->Compact(B("k00100"), B("k00200")));
  ASSERT_TRUE(db_->Compact({}, {}));
  EXPECT_EQ(*db_->Len(), 10000);
  EXPECT_FALSE(*db_->Has(B("k00100")));
  EXPECT_EQ(MustGet(*db_, "k00101"), std::string(100, 'v'));
  ASSERT_TRUE(db_->Close());
  // The new database opens before the assignment destroys the old one, so the explicit Close above
  // is required. The old destructor calls Close again and ignores its ErrClosed.
  db_ = MustNew(dir_.path());
  EXPECT_EQ(*db_->Len(), 10000);
}

TEST_F(DatabaseTest, CloseEndsIteratorsInUse) {
  auto b = db_->NewBatch();
  for (int i = 0; i < 2000; ++i) ASSERT_TRUE(b->Put(B(fmt::format("k{:05d}", i)), B("v")));
  ASSERT_TRUE(b->Write());
  std::atomic<bool> started{false};
  // Scans over and over until Close interrupts. A scan must either see all 2000 entries or end
  // with ErrClosed; a short count without an error would mean a silently cut walk.
  std::thread reader([&] {
    for (;;) {
      auto it = db_->NewIterator();
      int n = 0;
      while (it->Next()) {
        started = true;
        ++n;
      }
      // Next returns false both at the end and after Close, so only Error tells the two apart.
      if (!it->Error()) {
        EXPECT_TRUE(Is(it->Error().error(), ErrClosed));
        return;
      }
      EXPECT_EQ(n, 2000);
    }
  });
  while (!started) std::this_thread::yield();
  // Called once an entry has been read, so the reader is already at work.
  ASSERT_TRUE(db_->Close());
  reader.join();
}

TEST(NewTest, ReopenKeepsData) {
  TempDir d;
  {
    auto db = MustNew(d.path());
    ASSERT_TRUE(db->Put(B("small"), B("v")));
    ASSERT_TRUE(db->Put(B("large"), B(std::string(4096, 'x'))));  // in the value log
    ASSERT_TRUE(db->Close());
  }
  // The first database is closed and destroyed in its scope, so both values have to come from
  // disk.
  auto db = MustNew(d.path());
  EXPECT_EQ(MustGet(*db, "small"), "v");
  EXPECT_EQ(MustGet(*db, "large"), std::string(4096, 'x'));
}

TEST(NewTest, ConfigurationIsAppliedOrIgnoredWhole) {
  TempDir d;
  {
    auto db = MustNew(d.path(), Cfg(R"({"memTableSize":1048576,"valueThreshold":1000,"compression":"zstd"})"));
    EXPECT_EQ(db->StoreOptions().ValueThreshold, 1000);
    EXPECT_EQ(db->StoreOptions().Compression, 2u);
    EXPECT_TRUE(db->StoreOptions().SyncWrites);
  }
  LogCapture log;
  // numCompactors is given as a string, so decoding fails. The valid valueThreshold of 1000 is
  // then dropped as well, and the tuned 256 and 4 remain.
  auto db = MustNew(d.path(), Cfg(R"({"valueThreshold":1000,"numCompactors":"2"})"));
  EXPECT_EQ(db->StoreOptions().ValueThreshold, 256);
  EXPECT_EQ(db->StoreOptions().NumCompactors, 4);
  ASSERT_TRUE(db->Close());
  EXPECT_TRUE(log.Has("ignoring configuration"));
}

TEST(NewTest, LoggerBridgeWhenConfigurationBytesArePresent) {
  TempDir d;
  {
    LogCapture log;
    auto db = New(d.path(), Cfg(""), "ns-present", nullptr).value();
    // Present but empty bytes switch the logger on without changing an option: the memtable size
    // stays at 64 << 20, which is 67108864, unlike the 1048576 of kSmall.
    EXPECT_EQ(db->StoreOptions().MemTableSize, 64 << 20);  // nothing applied
    ASSERT_TRUE(db->Close());
    EXPECT_TRUE(log.Has("[ns-present] Set nextTxnTs to")) << log.text();
  }
  (void)0;
}

TEST(NewTest, StoreIsSilentWithoutConfigurationBytes) {
  TempDir d;
  LogCapture log;
  auto db = New(d.path(), std::nullopt, "ns-absent", nullptr);
  ASSERT_TRUE(db);
  ASSERT_TRUE((*db)->Close());
  // The namespace would begin each of the store's lines, so its absence shows that none reached
  // the platform logger.
  EXPECT_FALSE(log.Has("ns-absent")) << log.text();
}

TEST(NewTest, LeftoverMemtableFilesAreMovedAside) {
  TempDir src, d;
  {
    // A memtable log with one write, copied while its store is open: as
    // an earlier process would have left it.
    auto db = MustNew(src.path());
    ASSERT_TRUE(db->Put(B("unflushed"), B("v")));
    std::filesystem::copy_file(src / "00001.mem", d / "00000.mem");
    // The two numbers are the ends of the unsigned 32-bit range, 0 and 4294967295, so both the
    // padded short name and the longest one have to be recognised.
    std::filesystem::copy_file(src / "00001.mem", d / "4294967295.mem");
  }
  // An unrelated file, which must keep its name when the logs are moved.
  testing::WriteFile(d / "keep.txt", "x");
  LogCapture log;
  auto db = New(d.path(), Cfg(kSmall), "ns", nullptr);
  ASSERT_TRUE(db) << db.error().message();
  ASSERT_TRUE((*db)->Close());
  // Shows that the open really went through the retry and did not succeed the first time.
  EXPECT_TRUE(log.Has("[qebdb] stale .mem files detected in " + d.path())) << log.text();
  EXPECT_TRUE(log.Has("aside to " + (d / "00000.mem.stale")));
  EXPECT_TRUE(log.Has("aside to " + (d / "4294967295.mem.stale")));
  const auto names = Entries(d.path());
  EXPECT_NE(std::find(names.begin(), names.end(), "00000.mem.stale"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "4294967295.mem.stale"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "keep.txt"), names.end());
}

TEST(RegistryTest, VedadadbOpensTheAdapterAndReregistrationReplaces) {
  TempDir d;
  // The type must already be registered when this test runs, as Init is called only further down.
  auto create = manager::LookupDatabaseType("vedadadb");
  ASSERT_TRUE(create);
  manager::Config cfg;
  cfg.Namespace = "reg";
  auto db = create(d.path(), cfg, nullptr);
  ASSERT_TRUE(db) << db.error().message();
  ASSERT_TRUE((*db)->Put(B("k"), B("v")));
  EXPECT_EQ(S(*(*db)->Get(B("k"))), "v");
  ASSERT_TRUE((*db)->Close());

  const Sentinel replaced{"replaced"};
  // The creator holds a reference to the local sentinel, so the Init call below must replace it
  // before the test returns. That call also restores the registry for other tests.
  manager::RegisterDatabaseType("vedadadb", [&](std::string_view, const manager::Config&, metric::Registerer*)
                                                -> Result<std::shared_ptr<database::Database>> { return Fail(replaced); });
  auto r = manager::LookupDatabaseType("vedadadb")(d.path(), cfg, nullptr);
  EXPECT_TRUE(!r && Is(r.error(), replaced));
  Init();
  EXPECT_TRUE(manager::LookupDatabaseType("vedadadb")(d.path(), cfg, nullptr));
}

// Random operations against a std::map, with reopens in between.
TEST(ModelTest, MatchesAMap) {
  TempDir d;
  // A fixed seed, so that a failing run can be repeated.
  std::mt19937 rng(7);
  std::map<std::string, std::string> model;
  const std::string placeholder(emptyKeyPlaceholder.begin(), emptyKeyPlaceholder.end());
  auto randKey = [&] {
    // The lowest and highest byte values are included to test the key order. std::string compares
    // bytes as unsigned, so the map sorts '\xFF' last.
    static const char alphabet[] = {'\0', '\xFF', 'a', 'b'};
    if (rng() % 20 == 0) return placeholder;
    // Lengths 0 to 3 over four bytes give 1 + 4 + 16 + 64 = 85 keys, few enough that overwrites,
    // deletes and hits are frequent. The empty key is among them.
    std::string k(rng() % 4, 'a');
    for (char& c : k) c = alphabet[rng() % 4];
    return k;
  };
  // The model files the empty key under the placeholder, as the database does, so both count it as
  // one entry and sort it alike.
  auto modelKey = [&](const std::string& k) { return k.empty() ? placeholder : k; };
  // About a third of the values have 300 to 999 bytes, above the threshold of 256, and the rest 0
  // to 19, so both ways of storing a value are used.
  auto randValue = [&] { return std::string(rng() % 3 == 0 ? 300 + rng() % 700 : rng() % 20, char('a' + rng() % 26)); };

  auto db = MustNew(d.path());
  for (int step = 0; step < 600; ++step) {
    // True at steps 199, 399 and 599, so the state has to survive three reopens.
    if (step % 200 == 199) {
      ASSERT_TRUE(db->Close());
      db = MustNew(d.path());
    }
    const std::string k = randKey();
    switch (rng() % 6) {
      case 0: {
        const std::string v = randValue();
        ASSERT_TRUE(db->Put(B(k), B(v)));
        model[modelKey(k)] = v;
        break;
      }
      case 1:
        ASSERT_TRUE(db->Delete(B(k)));
        model.erase(modelKey(k));
        break;
      case 2: {
        auto v = db->Get(B(k));
        auto m = model.find(modelKey(k));
        if (m == model.end()) {
          ASSERT_TRUE(!v && Is(v.error(), ErrNotFound));
        } else {
          ASSERT_TRUE(v);
          ASSERT_EQ(S(*v), m->second);
        }
        ASSERT_EQ(*db->Has(B(k)), m != model.end());
        break;
      }
      case 3: {
        auto b = db->NewBatch();
        // Runs 1 to 5 times. A key may recur within the batch, and since the model is updated in
        // the same order, the last operation must win in both.
        for (int i = rng() % 5; i >= 0; --i) {
          const std::string bk = randKey();
          if (rng() % 3 == 0) {
            ASSERT_TRUE(b->Delete(B(bk)));
            model.erase(modelKey(bk));
          } else {
            const std::string v = randValue();
            ASSERT_TRUE(b->Put(B(bk), B(v)));
            model[modelKey(bk)] = v;
          }
        }
        ASSERT_TRUE(b->Write());
        break;
      }
      case 4: {
        // The prefix is empty or the first byte of k, and start is drawn independently, so it may
        // fall before, inside or after the prefix range.
        const std::string start = randKey(), prefix = k.substr(0, rng() % 2);
        auto it = db->NewIteratorWithStartAndPrefix(B(start), B(prefix));
        // The walk begins at the later of the two: with start "b" and prefix "a" it begins at "b",
        // which lacks the prefix, so nothing is expected.
        auto m = model.lower_bound(std::max(start, prefix));
        for (; m != model.end() && m->first.starts_with(prefix); ++m) {
          ASSERT_TRUE(it->Next());
          ASSERT_EQ(S(it->Key()), m->first);
          ASSERT_EQ(S(it->Value()), m->second);
        }
        // Checks that the iterator has nothing beyond the model's entries and did not stop because
        // of an error.
        ASSERT_FALSE(it->Next());
        ASSERT_TRUE(it->Error());
        break;
      }
      case 5:
        ASSERT_EQ(*db->Len(), static_cast<int64_t>(model.size()));
        break;
    }
  }
}

}  // namespace
}  // namespace kiv::database::qebdb
