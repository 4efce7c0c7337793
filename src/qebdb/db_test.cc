#include "qebdb/db.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "qebdb/db_test_helpers.h"
#include "qebdb/errors.h"
#include "qebdb/y/fault.h"

namespace kiv::qebdb {
namespace {

using namespace testutil;
namespace fs = std::filesystem;

int CountFiles(const std::string& dir, std::string_view ext) {
  int n = 0;
  for (const auto& f : fs::directory_iterator(dir)) n += f.path().extension() == ext;
  return n;
}

std::string FileText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(OpenClose, TwoRelativePathsToOneDirectoryTakeOneLock) {
  TempDir dir;
  fs::create_directories(dir.file("store"));
  const std::string rel = fs::relative(dir.file("store")).string();
  Options o = StoreOptions(rel);
  o.ValueDir = fs::relative(dir.path()).string() + "/./sub/../store/";
  fs::create_directories(dir.file("sub"));
  auto db = MustOpen(o);
  ASSERT_TRUE(db);
  EXPECT_EQ(FileText(dir.file("store/LOCK")), std::to_string(::getpid()) + "\n");
  ASSERT_TRUE(Put(*db, "k", std::string(1000, 'v')));
  // The directory is held: a second store on it is refused.
  auto second = Open(StoreOptions(dir.file("store")));
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().message().find("Another process is using this Vedada database."), std::string::npos)
      << second.error().message();
  ASSERT_TRUE(db->Close());
  EXPECT_FALSE(fs::exists(dir.file("store/LOCK")));
  db = MustOpen(StoreOptions(dir.file("store")));
  EXPECT_EQ(GetText(*db, "k"), std::string(1000, 'v'));
}

TEST(OpenClose, ReadersShareAndExcludeWriters) {
  TempDir dir;
  ASSERT_TRUE(MustOpen(StoreOptions(dir.path()))->Close());
  Options ro = StoreOptions(dir.path());
  ro.ReadOnly = true;
  auto r1 = MustOpen(ro);
  auto r2 = MustOpen(ro);
  ASSERT_TRUE(r1 && r2);
  auto w = Open(StoreOptions(dir.path()));
  ASSERT_FALSE(w);
  EXPECT_NE(w.error().message().find("Cannot acquire directory lock on"), std::string::npos) << w.error().message();
  // A read-only store hands out read transactions only.
  auto txn = r1->NewTransaction(true);
  auto set = txn->Set(S("k"), S("v"));
  EXPECT_TRUE(!set && Is(set.error(), ErrReadOnlyTxn));
  ASSERT_TRUE(r1->Close());
  ASSERT_TRUE(r2->Close());
  EXPECT_TRUE(MustOpen(StoreOptions(dir.path())));
}

TEST(OpenClose, ReadOnlyOnAMissingDirectoryCreatesNothing) {
  TempDir dir;
  Options o = StoreOptions(dir.file("missing"));
  o.ReadOnly = true;
  auto db = Open(o);
  ASSERT_FALSE(db);
  EXPECT_NE(db.error().message().find("Cannot find directory"), std::string::npos) << db.error().message();
  EXPECT_NE(db.error().message().find("for read-only open"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir.file("missing")));
}

// A table could be neither written nor read with it: refused before the
// directory is made.
TEST(OpenClose, UnknownCompressionIsRefused) {
  TempDir dir;
  Options o = StoreOptions(dir.file("store"));
  o.Compression = 3;
  auto db = Open(o);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().message(), "Invalid Compression 3, must be 0 (none), 1 (snappy) or 2 (zstd)");
  EXPECT_FALSE(fs::exists(dir.file("store")));
}

TEST(OpenClose, StaleLockFileDoesNotBlock) {
  TempDir dir;
  {
    std::ofstream(dir.file("LOCK")) << "999999\n";
  }
  auto db = MustOpen(StoreOptions(dir.path()));
  ASSERT_TRUE(db);
  EXPECT_EQ(FileText(dir.file("LOCK")), std::to_string(::getpid()) + "\n");
}

TEST(OpenClose, SecondCloseAndWritesAfterClose) {
  TempDir dir;
  auto db = MustOpen(StoreOptions(dir.path()));
  ASSERT_TRUE(Put(*db, "k", "v"));
  ASSERT_TRUE(db->Close());
  EXPECT_TRUE(db->Close());
  auto r = db->batchSet({NewEntry(Key("k", 9), S("v"))});
  EXPECT_TRUE(!r && Is(r.error(), ErrBlockedWrites));
  r = db->batchSetAsync({NewEntry(Key("k", 9), S("v"))}, [](Result<void>) { ADD_FAILURE() << "called"; });
  EXPECT_TRUE(!r && Is(r.error(), ErrBlockedWrites));
  r = Put(*db, "k", "w");
  EXPECT_TRUE(!r && Is(r.error(), ErrDBClosed));
  auto got = db->get(Key("k", 9));
  EXPECT_TRUE(!got && Is(got.error(), ErrDBClosed));
}

TEST(OpenClose, EmptyMemtableWritesNoTable) {
  TempDir dir;
  ASSERT_TRUE(MustOpen(StoreOptions(dir.path()))->Close());
  EXPECT_EQ(CountFiles(dir.path(), ".sst"), 0);
  {
    auto db = MustOpen(StoreOptions(dir.path()));
    ASSERT_TRUE(Put(*db, "k", "v"));
    ASSERT_TRUE(db->Close());
  }
  EXPECT_EQ(CountFiles(dir.path(), ".sst"), 1);
  EXPECT_EQ(CountFiles(dir.path(), ".mem"), 0);
  ASSERT_TRUE(MustOpen(StoreOptions(dir.path()))->Close());
  EXPECT_EQ(CountFiles(dir.path(), ".sst"), 1);
  auto db = MustOpen(StoreOptions(dir.path()));
  EXPECT_EQ(GetText(*db, "k"), "v");
  EXPECT_EQ(db->MaxVersion(), 1u);
}

TEST(OpenClose, MemoryStoreTouchesNoFiles) {
  const fs::path cwd = fs::current_path();
  std::set<fs::path> before;
  for (const auto& f : fs::directory_iterator(cwd)) before.insert(f.path());
  {
    auto db = MustOpen(MemoryOptions());
    for (int i = 0; i < 500; ++i) ASSERT_TRUE(Put(*db, "k" + std::to_string(i), std::string(200, 'v')));
    EXPECT_EQ(GetText(*db, "k7"), std::string(200, 'v'));
    EXPECT_EQ(db->Size(), (std::pair<int64_t, int64_t>{0, 0}));
    ASSERT_TRUE(db->Close());
  }
  std::set<fs::path> after;
  for (const auto& f : fs::directory_iterator(cwd)) after.insert(f.path());
  EXPECT_EQ(before, after);
}

// A later failure of Open (here the value log's) leaves nothing locked
// or running: the next open of the mended directory succeeds.
TEST(OpenClose, FailedOpenCleansUp) {
  TempDir dir;
  ASSERT_TRUE(MustOpen(StoreOptions(dir.path()))->Close());
  WriteFile(dir.file("7.vlog"), Bytes(20, 0));
  WriteFile(dir.file("000007.vlog"), Bytes(20, 0));
  auto db = Open(StoreOptions(dir.path()));
  ASSERT_FALSE(db);
  EXPECT_NE(db.error().message().find("Duplicate file found. Please delete one."), std::string::npos)
      << db.error().message();
  fs::remove(dir.file("7.vlog"));
  fs::remove(dir.file("000007.vlog"));
  EXPECT_TRUE(MustOpen(StoreOptions(dir.path())));
}

// Writers racing the close: every write is either written (and present
// after reopening) or refused, and none waits forever.
TEST(OpenClose, CloseAndConcurrentWrites) {
  TempDir dir;
  auto db = MustOpen(StoreOptions(dir.path()));
  constexpr int kWriters = 4;
  std::vector<std::vector<std::string>> written(kWriters);
  std::atomic<int> started{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      ++started;
      for (int i = 0;; ++i) {
        const std::string k = "w" + std::to_string(w) + "-" + std::to_string(i);
        Entry e = NewEntry(Key(k, 1), S(i % 2 ? std::string(300, 'v') : "small"));
        auto r = db->batchSet({std::move(e)});
        if (!r) {
          EXPECT_TRUE(Is(r.error(), ErrBlockedWrites)) << r.error().message();
          return;
        }
        written[w].push_back(k);
      }
    });
  }
  while (started < kWriters) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(db->Close());
  for (std::thread& t : writers) t.join();
  db = MustOpen(StoreOptions(dir.path()));
  std::map<std::string, std::string> got = Contents(*db);
  size_t total = 0;
  for (const auto& keys : written) {
    total += keys.size();
    for (const std::string& k : keys) EXPECT_TRUE(got.contains(k)) << k;
  }
  EXPECT_GT(total, 0u);
  EXPECT_EQ(got.size(), total);
}

// Level 0 full and nothing compacting it: the flusher stalls, the write
// task waits for room. Close still returns, says that it left memtables
// unflushed, and what was acknowledged comes back from the kept logs.
TEST(OpenClose, CloseDuringLevelZeroStall) {
  TempDir dir;
  Options o = StoreOptions(dir.path());
  o.NumLevelZeroTables = 1;
  o.NumLevelZeroTablesStall = 2;
  o.NumMemtables = 1;
  auto logger = std::make_shared<RecordingLogger>();
  o.Logger = logger;
  auto db = MustOpen(o);
  std::atomic<int> acked{0};
  std::thread writer([&] {
    for (int i = 0;; ++i) {
      auto r = Put(*db, "k" + std::to_string(i), std::string(200, 'v'));
      if (!r) return;
      acked = i + 1;
    }
  });
  // Enough for several memtables: the writer is stuck behind the stall.
  for (int spins = 0; spins < 500; ++spins) {
    const int before = acked;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (acked > 600 && acked == before) break;
  }
  auto closed = db->Close();
  writer.join();
  ASSERT_FALSE(closed);
  EXPECT_TRUE(Is(closed.error(), ErrUnflushedMemtables));
  EXPECT_TRUE(closed.error().message().starts_with("DB.Close err: ")) << closed.error().message();
  EXPECT_NE(closed.error().message().find("memtables left unflushed, their logs keep the data"), std::string::npos)
      << closed.error().message();
  // A later Close has nothing to do and says nothing.
  EXPECT_TRUE(db->Close());
  bool gaveUp = false;
  for (const std::string& l : logger->withLevel('W')) gaveUp |= l.starts_with("Memtable not flushed while closing");
  EXPECT_TRUE(gaveUp);
  EXPECT_GT(CountFiles(dir.path(), ".mem"), 0);
  // Reopened with room in level 0: the kept logs are flushed at last.
  db = MustOpen(StoreOptions(dir.path()));
  std::map<std::string, std::string> got = Contents(*db);
  for (int i = 0; i < acked; ++i) EXPECT_TRUE(got.contains("k" + std::to_string(i))) << i;
  ASSERT_TRUE(db->Close());
}

// Level 0 at its stall count when the close begins, with compactors that
// can free it: the close waits for them and flushes every memtable, so
// that no log is left and a read-only open finds everything.
TEST(OpenClose, CloseWaitsForCompactorsToFreeLevelZero) {
  TempDir dir;
  Options o = StoreOptions(dir.path());
  o.NumLevelZeroTables = 1;
  o.NumLevelZeroTablesStall = 2;
  o.NumMemtables = 1;
  int written = 0;
  {
    // No compactors: level 0 fills, and the rest stays in the logs.
    auto db = MustOpen(o);
    std::atomic<int> acked{0};
    std::thread writer([&] {
      for (int i = 0;; ++i) {
        if (!Put(*db, "k" + std::to_string(i), std::string(200, 'v'))) return;
        acked = i + 1;
      }
    });
    for (int spins = 0; spins < 500; ++spins) {
      const int before = acked;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (acked > 600 && acked == before) break;
    }
    auto closed = db->Close();
    writer.join();
    ASSERT_FALSE(closed);
    EXPECT_TRUE(Is(closed.error(), ErrUnflushedMemtables));
    written = acked;
  }
  ASSERT_GT(CountFiles(dir.path(), ".mem"), 0);
  // With compactors: the replayed memtables meet a full level 0, and the
  // close comes before the compactors' first round.
  o.NumCompactors = 2;
  {
    auto db = MustOpen(o);
    ASSERT_TRUE(db->Close());
  }
  EXPECT_EQ(CountFiles(dir.path(), ".mem"), 0);
  Options ro = o;
  ro.ReadOnly = true;
  auto db = MustOpen(ro);
  ASSERT_TRUE(db);
  std::map<std::string, std::string> got = Contents(*db);
  for (int i = 0; i < written; ++i) EXPECT_TRUE(got.contains("k" + std::to_string(i))) << i;
}

// A flush that keeps failing while the store closes: the close gives up
// after a few tries and says so; a later Close is a no-op, and the next
// open flushes the kept log.
TEST(OpenClose, CloseReportsAFlushThatKeepsFailing) {
  TempDir dir;
  auto db = MustOpen(StoreOptions(dir.path()));
  ASSERT_TRUE(Put(*db, "k", "v"));
  Result<void> closed;
  {
    y::ScopedFileFaults faults([](y::FileOp op, std::string_view name, size_t) -> y::FileFault {
      if (op == y::FileOp::Write && name.ends_with(".sst")) return {.err = EIO, .partial = 0};
      return {};
    });
    closed = db->Close();
  }
  ASSERT_FALSE(closed);
  EXPECT_TRUE(Is(closed.error(), ErrUnflushedMemtables)) << closed.error().message();
  EXPECT_TRUE(db->Close());
  EXPECT_EQ(CountFiles(dir.path(), ".sst"), 0);
  db = MustOpen(StoreOptions(dir.path()));
  EXPECT_EQ(GetText(*db, "k"), "v");
  ASSERT_TRUE(db->Close());
  EXPECT_EQ(CountFiles(dir.path(), ".mem"), 0);
}

// A memtable that cannot be created: the request that needed it and those
// after it in the batch fail, the ones before were written and say so, and
// the store keeps failing writes without crashing its readers.
TEST(Faults, FailedMemtableRotation) {
  TempDir dir;
  auto db = MustOpen(StoreOptions(dir.path()));
  // Every next log name is taken by a directory.
  for (int fid = 1; fid < 20; ++fid) {
    const std::string name = dir.file(fmt::format("{:05d}.mem", fid));
    if (!fs::exists(name)) fs::create_directory(name);
  }
  FeedRecorder recorder(*db);

  // One request that fills the memtable, then two that find it full.
  std::vector<request*> reqs;
  for (int r = 0; r < 3; ++r) {
    request* req = getRequest();
    const int n = r == 0 ? 280 : 1;
    for (int i = 0; i < n; ++i) {
      req->Entries.push_back(NewEntry(Key("r" + std::to_string(r) + "-" + std::to_string(i), 1), S(std::string(200, 'v'))));
    }
    req->Wg.Add(1);
    req->IncrRef();
    req->IncrRef();  // kept for the checks below
    reqs.push_back(req);
  }
  EXPECT_FALSE(db->writeRequests(reqs));
  EXPECT_TRUE(reqs[0]->Err);
  for (int r = 1; r < 3; ++r) {
    ASSERT_FALSE(reqs[r]->Err);
    EXPECT_NE(reqs[r]->Err.error().message().find("cannot create new mem table"), std::string::npos)
        << reqs[r]->Err.error().message();
  }
  for (request* r : reqs) {
    (void)r->Wait();
    r->DecrRef();
  }

  // The failed commit's timestamp is marked done, so later reads see
  // version 1.
  auto later = Put(*db, "later", "v");
  ASSERT_FALSE(later);
  EXPECT_NE(later.error().message().find("cannot create new mem table"), std::string::npos);
  EXPECT_EQ(GetText(*db, "r0-279"), std::string(200, 'v'));
  EXPECT_EQ(GetText(*db, "r1-0"), ErrKeyNotFound.text());
  EXPECT_EQ(Contents(*db).size(), 280u);

  ASSERT_TRUE(recorder.WaitForCount(280));
  const std::vector<pb::KV> published = recorder.Stop();
  ASSERT_EQ(published.size(), 280u);
  for (const pb::KV& kv : published) EXPECT_TRUE(Str(kv.Key).starts_with("r0-")) << Str(kv.Key);

  (void)db->Close();
  for (int fid = 1; fid < 20; ++fid) {
    const std::string name = dir.file(fmt::format("{:05d}.mem", fid));
    if (fs::is_directory(name)) fs::remove(name);
  }
  db = MustOpen(StoreOptions(dir.path()));
  EXPECT_EQ(Contents(*db).size(), 280u);
}

TEST(Lookup, MaxVersionCountsMemtablesAndTables) {
  TempDir dir;
  auto db = MustOpen(StoreOptions(dir.path()));
  EXPECT_EQ(db->MaxVersion(), 0u);
  for (int i = 0; i < 400; ++i) ASSERT_TRUE(Put(*db, "k" + std::to_string(i), std::string(200, 'v')));
  EXPECT_EQ(db->MaxVersion(), 400u);
  ASSERT_TRUE(db->Close());
  Options ro = StoreOptions(dir.path());
  ro.ReadOnly = true;
  db = MustOpen(ro);
  EXPECT_EQ(db->MaxVersion(), 400u);
  auto txn = db->NewTransaction(false);
  EXPECT_EQ(txn->ReadTs(), 400u);
}

// A source is passed over only when its highest version is not above the
// best found: an older memtable or a table may hold a newer version than
// the active memtable (a value-log rewrite puts an old version there).
TEST(Lookup, ANewerVersionBehindTheActiveMemtableIsFound) {
  TempDir dir;
  auto db = MustOpen(StoreOptions(dir.path()));
  ASSERT_TRUE(db->batchSet({NewEntry(Key("k", 9), S("nine"))}));
  // Enough to rotate the 64 KiB memtable: k@9 leaves the active one.
  for (int i = 0; i < 20; ++i) {
    std::vector<Entry> fill;
    for (int j = 0; j < 20; ++j) fill.push_back(NewEntry(Key("f" + std::to_string(i * 20 + j), 1), S(std::string(200, 'v'))));
    ASSERT_TRUE(db->batchSet(std::move(fill)));
  }
  ASSERT_TRUE(db->batchSet({NewEntry(Key("k", 5), S("five"))}));
  for (uint64_t at : {10u, 9u}) {
    auto vs = db->get(Key("k", at));
    ASSERT_TRUE(vs) << vs.error().message();
    EXPECT_EQ(vs->Version, 9u);
    EXPECT_EQ(Str(vs->Value), "nine");
  }
  auto vs = db->get(Key("k", 8));
  ASSERT_TRUE(vs);
  EXPECT_EQ(vs->Version, 5u);
  ASSERT_TRUE(db->Close());
}

TEST(Lookup, BannedNamespaces) {
  TempDir dir;
  Options o = StoreOptions(dir.path());
  o.NamespaceOffset = 0;
  const std::string banned("\0\0\0\0\0\0\0\7", 8);
  {
    auto db = MustOpen(o);
    // As a restored backup would bring it.
    ASSERT_TRUE(db->batchSet({NewEntry(Key(std::string(bannedNsKey) + banned, 1), S(""))}));
    ASSERT_TRUE(db->batchSet({NewEntry(Key(banned + "x", 1), S("v"))}));
    ASSERT_TRUE(db->Close());
  }
  auto db = MustOpen(o);
  EXPECT_TRUE(Is(db->isBanned(Key(banned + "x", 1)).error(), ErrBannedKey));
  EXPECT_TRUE(db->isBanned(S(banned)));  // not longer than the namespace
  auto r = Put(*db, banned + "y", "v");
  EXPECT_TRUE(!r && Is(r.error(), ErrBannedKey));
  auto txn = db->NewTransaction(false);
  EXPECT_TRUE(Is(txn->Get(S(banned + "x")).error(), ErrBannedKey));
  // The iterator hides the banned key.
  EXPECT_TRUE(Contents(*db).empty());
}

TEST(Lookup, SizesCountTablesAndValueLogs) {
  TempDir dir;
  Options o = StoreOptions(dir.path());
  o.MetricsEnabled = true;
  {
    auto db = MustOpen(o);
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(Put(*db, "k" + std::to_string(i), std::string(i % 2 ? 30 : 3000, 'v')));
    ASSERT_TRUE(db->Close());
  }
  WriteFile(dir.file("other.txt"), Bytes(5000, 0));  // counts in neither
  int64_t sst = 0, vlog = 0;
  for (const auto& f : fs::directory_iterator(dir.path())) {
    if (f.path().extension() == ".sst") sst += static_cast<int64_t>(f.file_size());
    if (f.path().extension() == ".vlog") vlog += static_cast<int64_t>(f.file_size());
  }
  ASSERT_GT(sst, 0);
  ASSERT_GT(vlog, 50 * 1000);
  // Counted once at open, before the value log adds its new file.
  auto db = MustOpen(o);
  EXPECT_EQ(db->Size(), (std::pair<int64_t, int64_t>{sst, vlog}));
  o.MetricsEnabled = false;
  TempDir other;
  o.Dir = o.ValueDir = other.path();
  EXPECT_EQ(MustOpen(o)->Size(), (std::pair<int64_t, int64_t>{0, 0}));
}

// 64 KiB memtables: fewer than 102 entries and fewer than 9,830 estimated
// bytes per request.
TEST(Writes, BatchLimitsAtTheirBoundaries) {
  auto db = MustOpen(MemoryOptions());
  ASSERT_EQ(db->opt().maxBatchCount, 102);
  ASSERT_EQ(db->opt().maxBatchSize, 9830);
  const auto entries = [](int n, size_t valueLen, size_t lastLen) {
    std::vector<Entry> out;
    for (int i = 0; i < n; ++i) {
      const std::string k(1, static_cast<char>('A' + i % 50));
      out.push_back(NewEntry(Key(k, 1), S(std::string(i == n - 1 ? lastLen : valueLen, 'v'))));
    }
    return out;
  };
  EXPECT_TRUE(db->batchSet(entries(101, 0, 0)));
  auto r = db->batchSet(entries(102, 0, 0));
  EXPECT_TRUE(!r && Is(r.error(), ErrTxnTooBig));
  // Each entry: a 9-byte key, its value and 2; 36 of 266 bytes, then one
  // that brings the sum to 9,829 or 9,830.
  EXPECT_TRUE(db->batchSet(entries(37, 255, 242)));
  r = db->batchSet(entries(37, 255, 243));
  EXPECT_TRUE(!r && Is(r.error(), ErrTxnTooBig));
}

}  // namespace
}  // namespace kiv::qebdb
