#include "qebdb/value_gc.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "qebdb/db_test_helpers.h"
#include "qebdb/y/fault.h"
#include "qebdb/y/keys.h"

namespace kiv::qebdb {
namespace {

using namespace testutil;
namespace fs = std::filesystem;

constexpr int numKeys = 100;

std::string K(int i) { return fmt::format("key{:04d}", i); }
// Above the 256-byte threshold: every value lives in the value log.
std::string V(int i, int gen) { return fmt::format("{:04d}/{}/", i, gen) + std::string(1000, char('a' + (i + gen) % 26)); }

// The ".vlog" files of dir with their sizes.
std::map<uint32_t, int64_t> VlogFiles(const std::string& dir) {
  std::map<uint32_t, int64_t> out;
  for (const auto& de : fs::directory_iterator(dir)) {
    const std::string name = de.path().filename().string();
    if (!name.ends_with(".vlog")) continue;
    out[static_cast<uint32_t>(std::stoul(name))] = static_cast<int64_t>(de.file_size());
  }
  return out;
}

int64_t VlogBytes(const std::string& dir) {
  int64_t n = 0;
  for (const auto& [fid, size] : VlogFiles(dir)) n += size;
  return n;
}

// Copies every file of from into to, as a crash would leave them.
void CopyDir(const std::string& from, const std::string& to) {
  for (const auto& de : fs::directory_iterator(from)) {
    if (de.is_regular_file()) fs::copy_file(de.path(), fs::path(to) / de.path().filename());
  }
}

// Compares the store's contents with the model, reporting only the keys
// that differ.
::testing::AssertionResult SameAs(DB& db, const std::map<std::string, std::string>& model) {
  const std::map<std::string, std::string> got = Contents(db);
  std::vector<std::string> bad;
  for (const auto& [k, v] : model) {
    auto it = got.find(k);
    if (it == got.end() || it->second != v) bad.push_back(k);
  }
  for (const auto& [k, v] : got) {
    if (!model.contains(k)) bad.push_back(k);
  }
  if (bad.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << bad.size() << " keys differ, the first " << bad.front();
}

// The version of k's newest value.
uint64_t VersionOf(DB& db, std::string_view k) {
  uint64_t v = 0;
  EXPECT_TRUE(db.View([&](Txn& txn) -> Result<void> {
    auto item = txn.Get(S(k));
    if (!item) return Fail(item.error());
    v = item->Version();
    return {};
  }));
  return v;
}

// Writes k at version v again, as a repeated load (or an earlier
// collection) does: the LSM tree then points at the new copy only.
Result<void> WriteAgain(DB& db, std::string_view k, uint64_t v, std::string_view value, uint8_t meta = 0) {
  Entry e = NewEntry(S(k), S(value));
  e.Key = y::KeyWithTs(e.Key, v);
  e.version = v;
  e.meta = meta;
  std::vector<Entry> es;
  es.push_back(std::move(e));
  return db.batchSet(std::move(es));
}

// A store whose value-log file 1 holds numKeys values, sealed; then all
// but `live` of them written again at their versions into file 2, every
// tenth as a deletion. Without compaction this is how values of file 1
// become garbage that the LSM tree no longer reaches. The model holds what
// must be visible.
struct Populated {
  std::map<std::string, std::string> model;
  int64_t file1Size = 0;
};

Populated Populate(const Options& o, int live) {
  Populated p;
  std::vector<uint64_t> versions;
  {
    auto db = MustOpen(o);
    for (int i = 0; i < numKeys; ++i) {
      EXPECT_TRUE(Put(*db, K(i), V(i, 0)));
      p.model[K(i)] = V(i, 0);
      versions.push_back(VersionOf(*db, K(i)));
    }
    EXPECT_TRUE(db->Close());
  }
  p.file1Size = VlogFiles(o.ValueDir).at(1);
  auto db = MustOpen(o);
  for (int i = live; i < numKeys; ++i) {
    if (i % 10 == 0) {
      EXPECT_TRUE(WriteAgain(*db, K(i), versions[i], "", bitDelete));
      p.model.erase(K(i));
    } else {
      EXPECT_TRUE(WriteAgain(*db, K(i), versions[i], V(i, 1)));
      p.model[K(i)] = V(i, 1);
    }
  }
  EXPECT_TRUE(db->Close());
  return p;
}

// Records what compaction would have counted: all of file 1 is garbage.
void MarkGarbage(DB& db, uint32_t fid, int64_t bytes) { db.vlog().discard()->Update(fid, bytes); }

class ValueGC : public ::testing::TestWithParam<bool> {
 protected:
  Options Opts() {
    Options o = StoreOptions(dir_.path());
    if (GetParam()) o.EncryptionKey = std::vector<uint8_t>(32, 7);
    return o;
  }
  TempDir dir_;
};

TEST_P(ValueGC, ReclaimsFileAndKeepsLiveValues) {
  const Options o = Opts();
  const Populated p = Populate(o, 20);
  const int64_t before = VlogBytes(dir_.path());
  {
    auto db = MustOpen(o);
    MarkGarbage(*db, 1, p.file1Size);
    ASSERT_TRUE(db->RunValueLogGC(0.5));
    EXPECT_FALSE(fs::exists(vlogFilePath(dir_.path(), 1)));
    EXPECT_TRUE(SameAs(*db, p.model));
    // Its count went with it: nothing left to collect.
    auto again = db->RunValueLogGC(0.5);
    ASSERT_FALSE(again);
    EXPECT_TRUE(Is(again.error(), ErrNoRewrite));
    ASSERT_TRUE(db->Close());
  }
  EXPECT_LT(VlogBytes(dir_.path()), before);
  auto db = MustOpen(o);
  EXPECT_TRUE(SameAs(*db, p.model));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(GetText(*db, K(i)), V(i, 0));
}

TEST_P(ValueGC, FileWithNothingLiveIsDeletedWithoutMoves) {
  Options o = Opts();
  auto log = std::make_shared<RecordingLogger>();
  const Populated p = Populate(o, 0);
  o.Logger = log;
  auto db = MustOpen(o);
  MarkGarbage(*db, 1, p.file1Size);
  const uint32_t written = db->vlog().writableLogOffset();
  ASSERT_TRUE(db->RunValueLogGC(0.5));
  EXPECT_FALSE(fs::exists(vlogFilePath(dir_.path(), 1)));
  const auto info = log->withLevel('I');
  EXPECT_NE(std::find(info.begin(), info.end(), fmt::format("Total entries: {}. Moved: 0", numKeys)), info.end());
  // Nothing was written to the current file.
  EXPECT_EQ(db->vlog().writableLogOffset(), written);
  EXPECT_TRUE(SameAs(*db, p.model));
}

INSTANTIATE_TEST_SUITE_P(Plain, ValueGC, ::testing::Values(false));
INSTANTIATE_TEST_SUITE_P(Encrypted, ValueGC, ::testing::Values(true));

// The fixture of the remaining tests: a populated store, open, with 20
// live values left in file 1.
class ValueGCOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    opt_ = StoreOptions(dir_.path());
    pop_ = Populate(opt_, 20);
    db_ = MustOpen(opt_);
    ASSERT_TRUE(db_);
  }
  bool File1() const { return fs::exists(vlogFilePath(dir_.path(), 1)); }

  TempDir dir_;
  Options opt_;
  Populated pop_;
  std::unique_ptr<DB> db_;
};

TEST_F(ValueGCOpen, DiscardRatioThreshold) {
  // The first count at or above half the file's size collects it.
  const int64_t half = (pop_.file1Size + 1) / 2;
  MarkGarbage(*db_, 1, half - 1);
  auto r = db_->RunValueLogGC(0.5);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrNoRewrite));
  EXPECT_TRUE(File1());
  MarkGarbage(*db_, 1, 1);
  ASSERT_TRUE(db_->RunValueLogGC(0.5));
  EXPECT_FALSE(File1());
  EXPECT_TRUE(SameAs(*db_, pop_.model));
}

TEST_F(ValueGCOpen, NothingQualifies) {
  const uint32_t current = db_->vlog().sortedFids().back();
  struct Case {
    const char* name;
    std::map<uint32_t, int64_t> counts;
  } cases[] = {
      {"no discard statistics", {}},
      // The current file is never collected.
      {"largest count on the current file", {{1, pop_.file1Size / 4}, {current, 10 * pop_.file1Size}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [fid, n] : c.counts) MarkGarbage(*db_, fid, n);
    auto r = db_->RunValueLogGC(0.5);
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), ErrNoRewrite));
    EXPECT_TRUE(File1());
  }
  EXPECT_TRUE(SameAs(*db_, pop_.model));
}

// Every sealed file over the ratio can be collected, whatever the counts
// of the others.
TEST_F(ValueGCOpen, CollectsAFileOverTheRatioBehindLargerCounts) {
  const uint32_t current = db_->vlog().sortedFids().back();
  MarkGarbage(*db_, 1, pop_.file1Size);
  MarkGarbage(*db_, current, 10 * pop_.file1Size);
  ASSERT_TRUE(db_->RunValueLogGC(0.5));
  EXPECT_FALSE(File1());
  EXPECT_TRUE(SameAs(*db_, pop_.model));
  auto r = db_->RunValueLogGC(0.5);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrNoRewrite));
}

TEST_F(ValueGCOpen, CountOfAGoneFileIsReset) {
  MarkGarbage(*db_, 1, pop_.file1Size);
  MarkGarbage(*db_, 999, 100 * pop_.file1Size);
  ASSERT_TRUE(db_->RunValueLogGC(0.5));
  EXPECT_EQ(db_->vlog().discard()->Update(999, 0), 0);
  EXPECT_FALSE(File1());
}

TEST_F(ValueGCOpen, RefusedRequests) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (double ratio : {0.0, 1.0, -0.5, 1.5, nan, inf}) {
    SCOPED_TRACE(ratio);
    auto r = db_->RunValueLogGC(ratio);
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), ErrInvalidDiscardRatio));
  }

  auto mem = MustOpen(MemoryOptions());
  auto r = mem->RunValueLogGC(0.5);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrGCInMemoryMode));

  ASSERT_TRUE(db_->Close());
  // Closed: the waiter holds the token.
  r = db_->RunValueLogGC(0.5);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrRejected));
  db_.reset();

  Options ro = opt_;
  ro.ReadOnly = true;
  auto rdb = MustOpen(ro);
  r = rdb->RunValueLogGC(0.5);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrGCReadOnly));
  EXPECT_TRUE(File1());
}

// Holds a collection just before it retires its file until released.
class Pause {
 public:
  Pause()
      : hook_([this](uint32_t) {
          std::unique_lock l(mu_);
          in_ = true;
          cv_.notify_all();
          cv_.wait(l, [this] { return released_; });
        }) {}
  void waitIn() {
    std::unique_lock l(mu_);
    cv_.wait(l, [this] { return in_; });
  }
  void release() {
    std::lock_guard l(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool in_ = false, released_ = false;
  ScopedGCRetireHook hook_;
};

TEST_F(ValueGCOpen, OneCollectionAtATime) {
  MarkGarbage(*db_, 1, pop_.file1Size);
  Result<void> first;
  {
    Pause pause;
    std::thread t([&] { first = db_->RunValueLogGC(0.5); });
    pause.waitIn();
    auto second = db_->RunValueLogGC(0.5);
    pause.release();
    t.join();
    ASSERT_FALSE(second);
    EXPECT_TRUE(Is(second.error(), ErrRejected));
  }
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_FALSE(File1());
}

TEST_F(ValueGCOpen, CloseWaitsForARunningCollection) {
  MarkGarbage(*db_, 1, pop_.file1Size);
  Result<void> gc;
  {
    std::atomic<bool> closing{false};
    ScopedGCRetireHook hook([&](uint32_t) {
      closing = true;
      while (!db_->IsClosed()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    std::thread t([&] { gc = db_->RunValueLogGC(0.5); });
    while (!closing) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(db_->Close());
    t.join();
  }
  ASSERT_TRUE(gc) << gc.error().message();
  EXPECT_FALSE(File1());
  db_ = MustOpen(opt_);
  EXPECT_TRUE(SameAs(*db_, pop_.model));
}

TEST_F(ValueGCOpen, OpenIteratorKeepsTheFileUntilItCloses) {
  MarkGarbage(*db_, 1, pop_.file1Size);
  ASSERT_TRUE(db_->View([&](Txn& txn) -> Result<void> {
    auto it = txn.NewIterator(DefaultIteratorOptions());
    it->Rewind();
    EXPECT_TRUE(it->Valid());
    EXPECT_TRUE(db_->RunValueLogGC(0.5));
    EXPECT_TRUE(File1());
    // Values the iterator reaches stay readable.
    std::map<std::string, std::string> seen;
    for (; it->Valid(); it->Next()) {
      auto v = it->Item()->ValueCopy();
      EXPECT_TRUE(v);
      if (v) seen[Str(it->Item()->Key())] = Str(*v);
    }
    EXPECT_EQ(seen, pop_.model);
    it->Close();
    return {};
  }));
  EXPECT_FALSE(File1());
  EXPECT_TRUE(SameAs(*db_, pop_.model));
}

TEST_F(ValueGCOpen, KeepsUserMetaAndExpiryAndDropsExpired) {
  // Two more values in a sealed file: one with user meta and a far expiry,
  // one already expired.
  const uint64_t future =
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count()) +
      3600;
  ASSERT_TRUE(db_->Update([&](Txn& txn) -> Result<void> {
    Entry keep = NewEntry(S("meta"), S(V(1, 9)));
    keep.UserMeta = 0x5a;
    keep.ExpiresAt = future;
    if (auto r = txn.SetEntry(std::move(keep)); !r) return r;
    Entry gone = NewEntry(S("expired"), S(V(2, 9)));
    gone.ExpiresAt = 1;
    return txn.SetEntry(std::move(gone));
  }));
  ASSERT_TRUE(db_->Close());
  db_ = MustOpen(opt_);
  const uint32_t sealed = db_->vlog().sortedFids().back() - 1;
  MarkGarbage(*db_, sealed, 1 << 30);
  ASSERT_TRUE(db_->RunValueLogGC(0.5));
  EXPECT_FALSE(fs::exists(vlogFilePath(dir_.path(), sealed)));
  ASSERT_TRUE(db_->View([&](Txn& txn) -> Result<void> {
    auto item = txn.Get(S("meta"));
    EXPECT_TRUE(item);
    if (!item) return {};
    EXPECT_EQ(item->UserMeta(), 0x5a);
    EXPECT_EQ(item->ExpiresAt(), future);
    auto v = item->ValueCopy();
    EXPECT_TRUE(v && Str(*v) == V(1, 9));
    auto expired = txn.Get(S("expired"));
    EXPECT_TRUE(!expired && Is(expired.error(), ErrKeyNotFound));
    return {};
  }));
}

// Writers and readers carry on while a file is collected.
TEST_F(ValueGCOpen, CollectsBesideWritersAndReaders) {
  MarkGarbage(*db_, 1, pop_.file1Size);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int n = 0; n < 300; ++n) {
      const int i = 20 + n % 80;
      EXPECT_TRUE(Put(*db_, K(i), V(i, 3 + n)));
    }
  });
  std::thread reader([&] {
    while (!stop) {
      for (int i = 0; i < 20; ++i) EXPECT_EQ(GetText(*db_, K(i)), V(i, 0));
    }
  });
  ASSERT_TRUE(db_->RunValueLogGC(0.5));
  writer.join();
  stop = true;
  reader.join();
  EXPECT_FALSE(File1());
  std::map<std::string, std::string> model = pop_.model;
  for (int n = 0; n < 300; ++n) model[K(20 + n % 80)] = V(20 + n % 80, 3 + n);
  EXPECT_TRUE(SameAs(*db_, model));
}

// An item found before its value was moved still reads it after the old
// file is gone.
TEST_F(ValueGCOpen, ItemFoundBeforeTheMoveReadsItAfter) {
  MarkGarbage(*db_, 1, pop_.file1Size);
  std::unique_ptr<Txn> txn = db_->NewTransaction(false);
  auto item = txn->Get(S(K(3)));
  ASSERT_TRUE(item) << item.error().message();
  ASSERT_TRUE(db_->RunValueLogGC(0.5));
  ASSERT_FALSE(File1());
  auto v = item->ValueCopy();
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(Str(*v), V(3, 0));
  txn->Discard();
}

// Older versions are not garbage while the LSM tree holds them (only
// compaction drops them): a snapshot from before an overwrite still reads
// them after their file is collected.
TEST_F(ValueGCOpen, MovesVersionsThatSnapshotsStillRead) {
  std::unique_ptr<Txn> old = db_->NewTransaction(false);
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(Put(*db_, K(i), V(i, 2)));
  MarkGarbage(*db_, 1, pop_.file1Size);
  ASSERT_TRUE(db_->RunValueLogGC(0.5));
  EXPECT_FALSE(File1());
  for (int i = 0; i < 20; ++i) {
    auto item = old->Get(S(K(i)));
    ASSERT_TRUE(item) << item.error().message();
    auto v = item->ValueCopy();
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_EQ(Str(*v), V(i, 0));
    EXPECT_EQ(GetText(*db_, K(i)), V(i, 2));
  }
  old->Discard();
}

// A crash after the live values were written again and before the old
// file went: the copy of the directory taken then opens with every value.
TEST_F(ValueGCOpen, CrashBetweenRewriteAndDeleteLosesNothing) {
  TempDir crashed;
  MarkGarbage(*db_, 1, pop_.file1Size);
  {
    ScopedGCRetireHook hook([&](uint32_t fid) {
      EXPECT_EQ(fid, 1u);
      CopyDir(dir_.path(), crashed.path());
    });
    ASSERT_TRUE(db_->RunValueLogGC(0.5));
  }
  ASSERT_TRUE(db_->Close());
  db_.reset();

  Options co = StoreOptions(crashed.path());
  auto db = MustOpen(co);
  EXPECT_TRUE(fs::exists(vlogFilePath(crashed.path(), 1)));
  EXPECT_TRUE(SameAs(*db, pop_.model));
  // Collecting the old file again moves nothing and deletes it.
  ASSERT_TRUE(db->RunValueLogGC(0.5));
  EXPECT_FALSE(fs::exists(vlogFilePath(crashed.path(), 1)));
  EXPECT_TRUE(SameAs(*db, pop_.model));
  ASSERT_TRUE(db->Close());
  db = MustOpen(co);
  EXPECT_TRUE(SameAs(*db, pop_.model));
}

// What a power loss leaves: each file as it was when last synced (or when
// recording began, for files that existed then); files created and never
// synced since are lost.
class DiskImage {
 public:
  explicit DiskImage(const std::string& dir) : dir_(dir) {
    for (const auto& de : fs::directory_iterator(dir)) {
      if (de.is_regular_file()) synced_[de.path().string()] = ReadFile(de.path().string());
    }
  }
  y::FileFaultHook hook() {
    return [this](y::FileOp op, std::string_view name, size_t) -> y::FileFault {
      if (op != y::FileOp::Sync) return {};
      const std::string path(name);
      std::error_code ec;
      if (!fs::is_regular_file(path, ec)) return {};
      Bytes b = ReadFile(path);
      std::lock_guard l(mu_);
      synced_[path] = std::move(b);
      return {};
    };
  }
  // The files of dir that still exist, as the disk holds them.
  void writeTo(const std::string& to) {
    std::lock_guard l(mu_);
    for (const auto& de : fs::directory_iterator(dir_)) {
      auto it = synced_.find(de.path().string());
      if (it == synced_.end()) continue;
      WriteFile((fs::path(to) / de.path().filename()).string(), it->second);
    }
  }

 private:
  std::string dir_;
  std::mutex mu_;
  std::map<std::string, Bytes> synced_;
};

TEST_F(ValueGCOpen, MovedValuesAreDurableBeforeTheOldFileGoes) {
  ASSERT_FALSE(opt_.SyncWrites);
  ASSERT_TRUE(db_->Close());
  db_.reset();

  TempDir lost;
  {
    DiskImage disk(dir_.path());
    y::ScopedFileFaults record(disk.hook());
    auto db = MustOpen(opt_);
    MarkGarbage(*db, 1, pop_.file1Size);
    ASSERT_TRUE(db->RunValueLogGC(0.5));
    ASSERT_FALSE(File1());
    // The power fails here.
    disk.writeTo(lost.path());
    ASSERT_TRUE(db->Close());
  }
  auto db = MustOpen(StoreOptions(lost.path()));
  EXPECT_TRUE(SameAs(*db, pop_.model));
}

TEST_F(ValueGCOpen, FailedSyncKeepsTheOldFile) {
  MarkGarbage(*db_, 1, pop_.file1Size);
  {
    y::ScopedFileFaults faults([](y::FileOp op, std::string_view name, size_t) -> y::FileFault {
      if (op == y::FileOp::Sync && (name.ends_with(".vlog") || name.ends_with(".mem"))) return {.err = EIO};
      return {};
    });
    auto r = db_->RunValueLogGC(0.5);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("while syncing"), std::string::npos) << r.error().message();
  }
  EXPECT_TRUE(File1());
  EXPECT_EQ(db_->vlog().discard()->Update(1, 0), pop_.file1Size);
  EXPECT_TRUE(SameAs(*db_, pop_.model));
  // Once the disk works again the file is collected.
  ASSERT_TRUE(db_->RunValueLogGC(0.5));
  EXPECT_FALSE(File1());
  EXPECT_TRUE(SameAs(*db_, pop_.model));
}

TEST(ValueGCSlices, HalvesOnTooBigAndKeepsOrder) {
  std::vector<Entry> entries(3000);
  for (size_t i = 0; i < entries.size(); ++i) entries[i].version = i;

  struct Case {
    const char* name;
    size_t limit;  // larger slices are refused as too big
    bool fail;     // the first slice that fits fails with ErrDBClosed
    bool ok;
    int loops;
  } cases[] = {
      // 1,024 and 512 refused, then 12 slices of 256 (the last shorter).
      {"fits at 256", 300, false, true, 14},
      {"fits at once", 5000, false, true, 3},
      // 1,024 down to 1 refused, then the empty slice.
      {"never fits", 0, false, false, 12},
      {"other failure", 5000, true, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint64_t> written;
    int loops = 0;
    auto r = writeInSlices(
        entries,
        [&](std::vector<Entry> s) -> Result<void> {
          if (s.size() > c.limit) return Fail(ErrTxnTooBig);
          if (c.fail) return Fail(ErrDBClosed);
          for (const Entry& e : s) written.push_back(e.version);
          return {};
        },
        loops);
    EXPECT_EQ(loops, c.loops);
    EXPECT_EQ(bool(r), c.ok);
    if (c.ok) {
      ASSERT_EQ(written.size(), entries.size());
      for (size_t i = 0; i < written.size(); ++i) ASSERT_EQ(written[i], i);
    } else if (c.limit == 0) {
      EXPECT_TRUE(Is(r.error(), ErrNoRewrite));
    } else {
      EXPECT_TRUE(Is(r.error(), ErrDBClosed));
    }
  }
}

TEST(ValueGCLiveness, DiscardEntry) {
  Entry e;
  e.Key = Key("k", 7);
  const uint8_t vp = bitValuePointer;
  struct Case {
    const char* name;
    valueRecord found;
    bool discard;
  } cases[] = {
      {"live pointer", {vp, 0, 0, Bytes(12, 1), 7}, false},
      {"newer version", {vp, 0, 0, Bytes(12, 1), 8}, true},
      {"nothing found", {}, true},
      {"deleted", {static_cast<uint8_t>(vp | bitDelete), 0, 0, Bytes(12, 1), 7}, true},
      {"expired", {vp, 0, 1, Bytes(12, 1), 7}, true},
      {"inline now", {0, 0, 0, B("small"), 7}, true},
      {"transaction marker", {static_cast<uint8_t>(vp | bitFinTxn), 0, 0, Bytes(12, 1), 7}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(discardEntry(e, c.found), c.discard);
  }
}

// The value-log file and record the LSM tree points to for k's newest
// version.
valuePointer PointerOf(DB& db, std::string_view k) {
  auto vs = db.get(y::KeyWithTs(S(k), UINT64_MAX));
  EXPECT_TRUE(vs && (vs->Meta & bitValuePointer)) << k;
  valuePointer vp;
  if (vs) vp.Decode(vs->Value);
  return vp;
}

uint64_t Now() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// A value moved by a collection while a newer version of its key hides it
// from new readers and an older snapshot still reads it. Once the snapshot
// is gone and compaction has dropped what it no longer needs, the key must
// read as its newer version says, also after a reopen.
class ValueGCShadowed : public ::testing::Test {
 protected:
  void SetUp() override {
    opt_ = StoreOptions(dir_.path());
    opt_.ValueLogMaxEntries = 20;  // files are sealed after a few values
    db_ = MustOpen(opt_);
    ASSERT_TRUE(db_);
  }

  // Writes small values until a memtable more has become a level-0 table,
  // so that what was written before lies below what comes next.
  void Flush(int& filler) {
    const size_t before = db_->lc()->level(0).numTables();
    for (int i = 0; i < 100000 && db_->lc()->level(0).numTables() == before; ++i) {
      const std::string k = fmt::format("fill{:06d}", filler++);
      ASSERT_TRUE(Put(*db_, k, std::string(200, 'f')));
      if (i % 100 == 99) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GT(db_->lc()->level(0).numTables(), before);
  }

  TempDir dir_;
  Options opt_;
  std::unique_ptr<DB> db_;
};

TEST_F(ValueGCShadowed, MovedVersionStaysHiddenBelowNewerOnes) {
  enum class Newer { Deleted, Expires, Overwritten, DeletedDuringTheMove };
  struct Case {
    const char* name;
    Newer newer;
    bool large;    // the newer value lives in a later value-log file
    bool visible;  // in the end, the newer value
  } cases[] = {
      {"deleted", Newer::Deleted, false, false},
      {"expires after the move", Newer::Expires, false, false},
      {"expires after the move, in the value log", Newer::Expires, true, false},
      {"overwritten", Newer::Overwritten, false, true},
      {"overwritten, in the value log", Newer::Overwritten, true, true},
      {"deleted while the file is collected", Newer::DeletedDuringTheMove, false, false},
  };
  int filler = 0, n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string k = fmt::format("shadowed{}", n++);
    const std::string old = V(1, n), fresh = c.large ? V(2, n) : fmt::format("fresh{}", n);
    ASSERT_TRUE(Put(*db_, k, old));
    const uint32_t fid = PointerOf(*db_, k).Fid;
    std::unique_ptr<Txn> snapshot = db_->NewTransaction(false);
    // The old value's file sealed.
    const auto seal = [&] {
      for (int i = 0; db_->vlog().sortedFids().back() <= fid; ++i) ASSERT_TRUE(Put(*db_, K(i), V(i, 7)));
    };
    if (c.large) seal();
    uint64_t expires = 0;
    switch (c.newer) {
      case Newer::Deleted:
        ASSERT_TRUE(Del(*db_, k));
        break;
      case Newer::Expires:
        expires = Now() + 2;
        ASSERT_TRUE(db_->Update([&](Txn& txn) {
          Entry e = NewEntry(S(k), S(fresh));
          e.ExpiresAt = expires;
          return txn.SetEntry(std::move(e));
        }));
        break;
      case Newer::Overwritten:
        ASSERT_TRUE(Put(*db_, k, fresh));
        break;
      case Newer::DeletedDuringTheMove:
        break;
    }
    seal();
    // The key's versions in a table, below where the moved value goes.
    Flush(filler);

    MarkGarbage(*db_, fid, 1 << 30);
    {
      bool once = false;
      // Deleted after the collection found the value live, and flushed
      // below where the moved value goes.
      ScopedGCWriteHook hook([&](uint32_t) {
        if (c.newer == Newer::DeletedDuringTheMove && !once) {
          once = true;
          EXPECT_TRUE(Del(*db_, k));
          Flush(filler);
        }
      });
      ASSERT_TRUE(db_->RunValueLogGC(0.5));
    }
    ASSERT_FALSE(fs::exists(vlogFilePath(dir_.path(), fid)));
    // The snapshot still reads the moved value, also after compaction.
    ASSERT_TRUE(db_->CompactRange({}, {}));
    auto item = snapshot->Get(S(k));
    ASSERT_TRUE(item) << item.error().message();
    auto v = item->ValueCopy();
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_EQ(Str(*v), old);
    snapshot->Discard();

    // A second more: the store reads a coarser clock.
    while (expires != 0 && Now() <= expires) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Nothing holds old versions now: compaction drops what it may.
    ASSERT_TRUE(db_->CompactRange({}, {}));
    const std::string want = c.visible ? fresh : std::string(ErrKeyNotFound.text());
    EXPECT_EQ(GetText(*db_, k), want);
    ASSERT_TRUE(db_->Close());
    db_ = MustOpen(opt_);
    EXPECT_EQ(GetText(*db_, k), want);
    ASSERT_TRUE(db_->Flatten(1));
    EXPECT_EQ(GetText(*db_, k), want);
  }
}

// A moved value's covers stop at the first newer version at or below the
// discard timestamp: the versions under it are hidden from every reader and
// are not read. Here one of them points into a collected file: a collection
// moved k@2 and k@3 out of file f2 while a snapshot read k@1, and once no
// reader was left a flush dropped the moved k@2 (hidden by k@3), so the
// table below shows its first copy again, whose file is gone. Collecting
// k@1's file must not read it.
TEST_F(ValueGCShadowed, CoversStopAtTheDiscardTimestamp) {
  const auto seal = [&](uint32_t fid) {
    for (int i = 0; db_->vlog().sortedFids().back() <= fid; ++i) ASSERT_TRUE(Put(*db_, K(i), V(i, 7)));
  };
  ASSERT_TRUE(Put(*db_, "k", V(1, 1)));
  const uint32_t f1 = PointerOf(*db_, "k").Fid;
  seal(f1);
  std::unique_ptr<Txn> snapshot = db_->NewTransaction(false);
  ASSERT_TRUE(db_->Update([&](Txn& txn) {
    Entry e = NewEntry(S("k"), S(V(2, 2)));
    e.ExpiresAt = Now() + 3600;  // not plain: a collection copies it over a moved older value
    return txn.SetEntry(std::move(e));
  }));
  const uint32_t f2 = PointerOf(*db_, "k").Fid;
  ASSERT_NE(f2, f1);
  ASSERT_TRUE(Put(*db_, "k", V(3, 3)));
  seal(f2);
  ASSERT_TRUE(db_->Flush());  // k@1, k@2 and k@3 in a table

  MarkGarbage(*db_, f2, 1 << 30);
  ASSERT_TRUE(db_->RunValueLogGC(0.5));
  ASSERT_FALSE(fs::exists(vlogFilePath(dir_.path(), f2)));
  snapshot->Discard();
  ASSERT_TRUE(Put(*db_, "other", "x"));  // the read watermark passes k@3
  ASSERT_TRUE(db_->Flush());

  MarkGarbage(*db_, f1, 1 << 30);
  ASSERT_TRUE(db_->RunValueLogGC(0.5));
  ASSERT_FALSE(fs::exists(vlogFilePath(dir_.path(), f1)));
  EXPECT_EQ(GetText(*db_, "k"), V(3, 3));
  ASSERT_TRUE(db_->Close());
  db_ = MustOpen(opt_);
  EXPECT_EQ(GetText(*db_, "k"), V(3, 3));
}

// The same with the discard timestamp holding the versions instead of a
// snapshot, and the deletion flushed by a reopen.
TEST_F(ValueGCShadowed, DiscardTimestampBelowADeletion) {
  ASSERT_TRUE(Put(*db_, "k", V(1, 0)));
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(Put(*db_, K(i), V(i, 0)));
  ASSERT_TRUE(Del(*db_, "k"));
  const uint64_t del = db_->MaxVersion();
  ASSERT_TRUE(db_->Close());
  db_ = MustOpen(opt_);
  db_->SetDiscardTs(del - 1);
  MarkGarbage(*db_, 1, 1 << 30);
  ASSERT_TRUE(db_->RunValueLogGC(0.5));
  ASSERT_TRUE(db_->CompactRange({}, {}));
  db_->SetDiscardTs(UINT64_MAX);
  ASSERT_TRUE(db_->CompactRange({}, {}));
  EXPECT_EQ(GetText(*db_, "k"), ErrKeyNotFound.text());
  ASSERT_TRUE(db_->Close());
  db_ = MustOpen(opt_);
  EXPECT_EQ(GetText(*db_, "k"), ErrKeyNotFound.text());
}

// Bytes of each value-log file that the newest version of some key still
// points to.
std::map<uint32_t, int64_t> LiveBytes(DB& db) {
  std::map<uint32_t, int64_t> live;
  for (const auto& [k, v] : Contents(db)) {
    auto vs = db.get(y::KeyWithTs(S(k), UINT64_MAX));
    EXPECT_TRUE(vs);
    if (!vs || !(vs->Meta & bitValuePointer)) continue;
    valuePointer vp;
    vp.Decode(vs->Value);
    live[vp.Fid] += vp.Len;
  }
  return live;
}

// Files of different sizes and shares of garbage: a small file that is all
// garbage beside a larger one with the largest count but under the ratio.
// Collecting until nothing qualifies leaves no sealed file whose garbage
// reaches the ratio.
TEST(ValueGCUntilDone, NoSealedFileOverTheRatioRemains) {
  TempDir dir;
  const Options o = StoreOptions(dir.path());
  constexpr double kRatio = 0.7;
  std::map<std::string, std::string> model;
  const auto put = [&](DB& db, int i, int gen) {
    ASSERT_TRUE(Put(db, K(i), V(i, gen)));
    model[K(i)] = V(i, gen);
  };
  {
    auto db = MustOpen(o);
    for (int i = 0; i < 200; ++i) put(*db, i, 0);  // file 1, small
    ASSERT_TRUE(db->Close());
    db = MustOpen(o);
    for (int i = 200; i < 1600; ++i) put(*db, i, 0);  // files 2 and 3
    ASSERT_TRUE(db->Close());
  }
  auto db = MustOpen(o);
  ASSERT_EQ(VlogFiles(dir.path()).size(), 4u);
  // All of file 1 and most of file 2 overwritten, and some keys deleted.
  for (int i = 0; i < 200; ++i) put(*db, i, 1);
  for (int i = 200; i < 800; ++i) {
    if (i % 50 == 0) {
      ASSERT_TRUE(Del(*db, K(i)));
      model.erase(K(i));
    } else {
      put(*db, i, 1);
    }
  }
  // Closed so that the memtables are flushed, then compacted: the counts
  // are in.
  ASSERT_TRUE(db->Close());
  db = MustOpen(o);
  ASSERT_TRUE(db->Flatten(2));
  int runs = 0;
  for (; runs < 20; ++runs) {
    auto r = db->RunValueLogGC(kRatio);
    if (!r) {
      ASSERT_TRUE(Is(r.error(), ErrNoRewrite)) << r.error().message();
      break;
    }
  }
  EXPECT_GT(runs, 0);
  EXPECT_TRUE(SameAs(*db, model));
  const std::map<uint32_t, int64_t> live = LiveBytes(*db);
  const uint32_t current = db->vlog().sortedFids().back();
  for (const auto& [fid, size] : VlogFiles(dir.path())) {
    if (fid == current) continue;
    const int64_t garbage = size - (live.contains(fid) ? live.at(fid) : 0);
    EXPECT_LT(static_cast<double>(garbage), kRatio * static_cast<double>(size))
        << "file " << fid << " of " << size << " bytes holds " << garbage << " bytes of garbage";
  }
  ASSERT_TRUE(db->Close());
  db = MustOpen(o);
  EXPECT_TRUE(SameAs(*db, model));
}

}  // namespace
}  // namespace kiv::qebdb
