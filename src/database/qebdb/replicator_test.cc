// The replicator against a real S3 peer (s3rver on 127.0.0.1), with the
// fake stores. Steps are driven directly; only the loop tests use short
// periods.
#include "database/qebdb/replicator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "age/hybrid.h"
#include "age/x25519.h"
#include "database/qebdb/blob.h"
#include "database/qebdb/fake_store_test.h"
#include "database/qebdb/object_keys.h"
#include "database/qebdb/physical.h"
#include "database/qebdb/s3peer_test.h"
#include "database/qebdb/testutil_test.h"

namespace kiv::database::qebdb {
namespace {

using testing::WaitFor;

using namespace std::chrono_literals;
using testing::DirStore;
using testing::Entries;
using testing::FakeStore;
using testing::ListKeys;
using testing::LogCapture;
using testing::OpenBucket;
using testing::ReadFile;
using testing::RunCmd;
using testing::SharedPeer;
using testing::TempDir;
using testing::WriteFile;

// Selects the flags that Cfg sets: logical sets neither Physical nor CDC, the other two set their
// own. It also decides, through Step, whether a test uploads from the store or from the change
// feed.
enum class Mode { logical, cdc, physical };
// How the uploaded objects are encrypted. With clear, both the recipient and the identity stay
// null, and the object names then carry no encryption extension.
enum class Kind { clear, x25519, hybrid };

// The names go into object prefixes as well as failure traces, so they have to stay distinct. Two
// modes with one name would share a prefix in the test's bucket and read each other's objects.
const char* NameOf(Mode m) {
  return m == Mode::logical ? "logical" : m == Mode::cdc ? "cdc" : "physical";
}
const char* NameOf(Kind k) { return k == Kind::clear ? "clear" : k == Kind::x25519 ? "x25519" : "hybrid"; }

// The two halves are held apart because a config may carry one without the other: RestoreEdges
// passes a recipient with a null identity to reach the error for encrypted objects that cannot be
// read.
struct Keys {
  std::shared_ptr<age::Identity> id;
  std::shared_ptr<age::Recipient> r;
};

// Generates a fresh pair on each call for the two encrypted kinds, so a test must keep the Keys it
// uploaded with and restore with the same ones. A second call would give an identity that cannot
// decrypt the first call's objects.
Keys KeysOf(Kind k) {
  if (k == Kind::x25519) {
    auto id = *age::GenerateX25519Identity();
    return {id, id->Recipient()};
  }
  if (k == Kind::hybrid) {
    auto id = *age::GenerateHybridIdentity();
    return {id, id->Recipient()};
  }
  return {};
}

// Polls `done` for up to 20 s.
class ReplicatorTest : public ::testing::Test {
 protected:
  // The peer is shared between tests, so armed faults are cleared before the first request and
  // each test takes a bucket of its own. A failed assertion here skips the test body, but TearDown
  // still runs.
  void SetUp() override {
    ASSERT_NE(SharedPeer().server, nullptr) << SharedPeer().error;
    ASSERT_TRUE(SharedPeer().server->Clear());
    bucket_ = testing::NewBucket();
    logs_.emplace();
  }
  void TearDown() override {
    // A test that leaves early through a failed ASSERT may have a fault still armed, which would
    // break the next test. The null check is for a SetUp that failed because the peer did not
    // start.
    if (SharedPeer().server) (void)SharedPeer().server->Clear();
    logs_.reset();
  }

  // Builds a config whose loop stays out of the way: with both periods at one hour, the tickers do
  // not fire during a test and the direct step calls decide what is uploaded. SnapMinIncs of 1
  // lets a snapshot run after a single incremental. DBPath is left for Make to fill in.
  vfsReplicatorConfig Cfg(const std::string& path, Mode m = Mode::logical, const Keys& k = {},
                          bool compress = true) {
    auto* s = SharedPeer().server;
    vfsReplicatorConfig cfg;
    cfg.Endpoint = s->endpoint();
    cfg.Bucket = bucket_;
    cfg.Region = "us-east-1";
    cfg.Path = path;
    cfg.AccessKey = s->access_key();
    cfg.SecretKey = s->secret_key();
    cfg.Recipient = k.r;
    cfg.Identity = k.id;
    cfg.Compress = compress;
    cfg.SnapEvery = 1h;
    cfg.IncEvery = 1h;
    cfg.SnapMinIncs = 1;
    cfg.Physical = m == Mode::physical;
    cfg.CDC = m == Mode::cdc;
    return cfg;
  }

  // The replicator keeps a reference to the store, so the store must be declared before it and
  // outlive it. DBPath is overwritten with the store's own directory, whatever the caller set. A
  // failed construction is a non-fatal failure and gives null, which a caller has to check before
  // using the result.
  std::unique_ptr<vfsReplicator> Make(ReplicaStore& s, vfsReplicatorConfig cfg) {
    cfg.DBPath = s.Dir();
    auto r = newVFSReplicator({}, s, std::move(cfg));
    EXPECT_TRUE(r) << r.error().message();
    return r ? std::move(*r) : nullptr;
  }

  // A change-feed replicator's loop, with its feed registered.
  void StartFeed(vfsReplicator& r) {
    // Waiting for both flags matters: changeFeedLive alone would allow the catch-up backup to run
    // after the test's first writes and upload them, which would upset the counts of pending
    // records. On an empty store the catch-up leaves sinceVersion at 0. A timeout here returns
    // only from this helper, not from the calling test.
    r.Arm({});
    r.StartTask();
    ASSERT_TRUE(WaitFor([&] { return r.changeFeedLive() && r.caughtUp(); }));
  }

  // Physical mode shares Incremental with logical mode, since the two differ only in how snapshots
  // are made and restored.
  static Result<void> Step(vfsReplicator& r, Mode m) {
    return m == Mode::cdc ? r.incrementalCDC({}) : r.Incremental({});
  }

  std::string bucket_;
  // Optional so that the capture spans exactly SetUp to TearDown, and log lines of one test are
  // not found by the next.
  std::optional<LogCapture> logs_;
};

TEST_F(ReplicatorTest, BackendURL) {
  vfsReplicatorConfig cfg;
  cfg.Bucket = "b";
  EXPECT_EQ(backendURL(cfg), "s3://b");
  // The space has to come out as a plus sign, the form encoding of a query value.
  cfg.Region = "eu west";
  EXPECT_EQ(backendURL(cfg), "s3://b?region=eu+west");
  // The endpoint has a colon, slashes, a question mark and an equals sign of its own. Left
  // unescaped, they could be read as part of the outer query. The keys set below it must not show
  // up in the result at all.
  cfg.Endpoint = "http://127.0.0.1:9000/x?y=1";
  cfg.AccessKey = "AKID";
  cfg.SecretKey = "SECRET";
  EXPECT_EQ(backendURL(cfg), "s3://b?endpoint=http%3A%2F%2F127.0.0.1%3A9000%2Fx%3Fy%3D1&region=eu+west");
}

// Write, overwrite, delete; restore into a fresh store: the same data, in
// every mode and with every kind of encryption.
TEST_F(ReplicatorTest, RoundTripInEveryMode) {
  struct Case {
    Mode mode;
    Kind kind;
    bool compress;
  };
  // Twelve cases: for each of the three modes, the three kinds with compression, and clear once
  // more without it.
  std::vector<Case> cases;
  for (Mode m : {Mode::logical, Mode::cdc, Mode::physical}) {
    for (Kind k : {Kind::clear, Kind::x25519, Kind::hybrid}) cases.push_back({m, k, true});
    cases.push_back({m, Kind::clear, false});
  }
  for (const auto& c : cases) {
    const std::string path = std::string("rt/") + NameOf(c.mode) + "-" + NameOf(c.kind) + (c.compress ? "-z" : "");
    SCOPED_TRACE(path);
    TempDir t;
    const Keys keys = KeysOf(c.kind);
    std::unique_ptr<DirStore> dir;
    std::unique_ptr<FakeStore> mem;
    // A physical snapshot copies files, so that mode needs a store with a directory. DirStore is a
    // FakeStore, which lets the steps below use one reference for both.
    if (c.mode == Mode::physical) dir = DirStore::Open(t / "db");
    else mem = std::make_unique<FakeStore>();
    FakeStore& s = dir ? static_cast<FakeStore&>(*dir) : *mem;
    std::map<std::string, std::string> want;
    {
      auto r = Make(s, Cfg(path, c.mode, keys, c.compress));
      ASSERT_TRUE(r);
      // The feed has to be live before the first write, otherwise incrementalCDC would have no
      // records of it to upload.
      if (c.mode == Mode::cdc) StartFeed(*r);
      s.Put("a", "1");
      s.Put("b", "2");
      // A commit gives its entries one version, so the store is at version 3 here. The empty value
      // must come back as a present key and not be mistaken for a deletion.
      s.Commit({{"c", "3"}, {"empty", ""}});
      ASSERT_TRUE(Step(*r, c.mode));
      s.Put("a", "10");
      s.Delete("b");
      ASSERT_TRUE(Step(*r, c.mode));
      // The physical snapshot is a copy of the store's files, so the writes up to version 5 have
      // to be in them first.
      if (dir) dir->Flush();
      auto snap = r->Snapshot({});
      ASSERT_TRUE(snap) << snap.error().message();
      EXPECT_EQ(r->lastSnapVersion(), s.MaxVersion());
      // These three writes, versions 6 to 8, exist only in the incremental after the snapshot.
      // They add a key, delete one that the snapshot holds and overwrite another, so a restore
      // that stopped at the snapshot would differ in all three.
      s.Put("d", "4");
      s.Delete("c");
      s.Put("a", "11");
      ASSERT_TRUE(Step(*r, c.mode));
      EXPECT_EQ(r->sinceVersion(), s.MaxVersion());
      r->Stop();
      want = s.Live();
    }
    EXPECT_EQ(want, (std::map<std::string, std::string>{{"a", "11"}, {"d", "4"}, {"empty", ""}}));

    // Every object is named by its layers.
    const auto keysListed = ListKeys(bucket_, path + "/");
    // Three incrementals, at versions 3, 5 and 8, and the snapshot at 5. The check is a lower
    // bound because one incremental may be split over several objects.
    ASSERT_GE(keysListed.size(), 4u);
    for (const auto& k : keysListed) {
      // In physical mode only the snapshots are archives with an extension of their own. The
      // incrementals beside them keep the logical one, so the choice goes by the key and not by
      // the mode.
      const bool phys = k.find("/phys/") != std::string::npos;
      EXPECT_TRUE(k.ends_with(phys ? physExt(c.compress, c.kind != Kind::clear)
                                   : ext(c.compress, c.kind != Kind::clear)))
          << k;
    }

    if (c.mode == Mode::physical) {
      // A physical restore has two halves. The newest copy is first unpacked into a directory that
      // no store has open, then a store opens on it and Restore applies the incrementals above the
      // version it finds: here the base is 5, so only the one at 8 is applied.
      auto v = latestPhysicalInto({}, Cfg(path, c.mode, keys, c.compress), keys.id, t / "restored");
      ASSERT_TRUE(v) << v.error().message();
      EXPECT_GT(*v, 0u);
      auto back = DirStore::Open(t / "restored");
      ASSERT_TRUE(back);
      auto r = Make(*back, Cfg(path, c.mode, keys, c.compress));
      auto restored = r->Restore({});
      ASSERT_TRUE(restored) << restored.error().message();
      EXPECT_EQ(back->Live(), want);
    } else {
      FakeStore back;
      auto r = Make(back, Cfg(path, c.mode, keys, c.compress));
      auto restored = r->Restore({});
      ASSERT_TRUE(restored) << restored.error().message();
      EXPECT_EQ(back.Live(), want);
      // After a restore the next incremental has to start where the restored data ends, or it
      // would upload the whole history again or leave a gap.
      EXPECT_EQ(r->sinceVersion(), back.MaxVersion());
    }
  }
}

TEST_F(ReplicatorTest, FailedPhysicalSnapshotLeavesNoStaging) {
  TempDir t;
  auto s = DirStore::Open(t / "db");
  s->Put("k", "v");
  s->Flush();
  auto r = Make(*s, Cfg("physfail", Mode::physical));
  // Without an incremental the snapshot below would be skipped and report success, and the failing
  // copy would not be reached.
  ASSERT_TRUE(r->Incremental({}));
  // A table that cannot be read fails every attempt.
  ASSERT_EQ(::symlink((t / "gone").c_str(), (t / "db/000042.sst").c_str()), 0);
  auto failed = r->Snapshot({});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with(
      "stage: could not stage a consistent copy after retries: copy 000042.sst: "))
      << failed.error().message();
  // The staging directory lies beside the store's own, so a leftover would not show up in a
  // listing of the store.
  EXPECT_FALSE(std::filesystem::exists(t / "db.qebsnap"));
  EXPECT_EQ(r->lastSnapVersion(), 0u);
  // The failed snapshot must not reset the count. At 0, the retry below would be skipped for
  // having too few incrementals, with success reported and no snapshot made.
  EXPECT_EQ(r->incsSinceSnap(), 1);
  std::filesystem::remove(t / "db/000042.sst");
  ASSERT_TRUE(r->Snapshot({}));
  EXPECT_FALSE(std::filesystem::exists(t / "db.qebsnap"));
  EXPECT_EQ(r->lastSnapVersion(), 1u);

  // This store has no directory, so DBPath stays empty and a physical snapshot has nothing to
  // copy. Its incrementals still work, as they come from the backup stream.
  FakeStore nowhere;
  nowhere.Put("k", "v");
  auto r2 = Make(nowhere, Cfg("physfail2", Mode::physical));
  ASSERT_TRUE(r2->Incremental({}));
  EXPECT_EQ(r2->Snapshot({}).error().message(), "physical snapshot: db path unknown");
}

// After our own age decryption, the objects are plain zstd frames and
// ustar archives for the standard programs.
TEST_F(ReplicatorTest, ObjectsReadByStandardTools) {
  TempDir t;
  const Keys keys = KeysOf(Kind::hybrid);
  auto s = DirStore::Open(t / "db");
  for (int i = 0; i < 200; ++i) s->Put(fmt::format("key{:03d}", i), std::string(100 + i, 'v'));
  s->Flush();
  auto r = Make(*s, Cfg("tools", Mode::physical, keys));
  ASSERT_TRUE(r->Incremental({}));
  ASSERT_TRUE(r->Snapshot({}));
  r->Stop();
  auto be = OpenBucket(bucket_);
  const auto keysListed = ListKeys(bucket_, "tools/");
  ASSERT_EQ(keysListed.size(), 2u);

  // The incremental: a backup stream since 0.
  std::vector<uint8_t> stream;
  // The store has not changed since the upload, so a backup taken now from version 0 must match
  // the uploaded incremental byte for byte.
  bufferWriter bw(stream);
  ASSERT_TRUE(s->Backup(bw, 0));
  for (const auto& key : keysListed) {
    SCOPED_TRACE(key);
    auto blob = be->Get({}, key);
    ASSERT_TRUE(blob);
    auto plain = ageDecrypt(*blob, keys.id);
    ASSERT_TRUE(plain) << plain.error().message();
    WriteFile(t / "obj.zst", std::string(plain->begin(), plain->end()));
    // The loop runs twice with the same output name, and zstd does not overwrite an existing file
    // unless forced, so the second pass would fail.
    std::filesystem::remove(t / "obj");
    ASSERT_EQ(RunCmd("zstd -q -d " + (t / "obj.zst") + " -o " + (t / "obj")).status, 0);
    if (key.find("/inc/") != std::string::npos) {
      EXPECT_EQ(ReadFile(t / "obj"), std::string(stream.begin(), stream.end()));
    } else {
      std::filesystem::create_directory(t / "x");
      ASSERT_EQ(RunCmd("tar -xf " + (t / "obj") + " -C " + (t / "x")).status, 0);
      auto names = Entries(t / "db");
      // The lock file belongs to the open store and not to its data, so the archive is expected to
      // hold everything in the directory but that.
      std::erase(names, "LOCK");
      EXPECT_EQ(Entries(t / "x"), names);
      for (const auto& n : names) EXPECT_EQ(ReadFile(t / ("x/" + n)), ReadFile(t / ("db/" + n))) << n;
    }
  }
}

TEST_F(ReplicatorTest, IdleStoreUploadsNothing) {
  for (Mode m : {Mode::logical, Mode::cdc, Mode::physical}) {
    SCOPED_TRACE(NameOf(m));
    TempDir t;
    auto s = DirStore::Open(t / "db");
    auto cfg = Cfg(std::string("idle-") + NameOf(m), m);
    // With a minimum of 2, the snapshot after the first incremental is skipped and the one after
    // the second runs. This gives one object at the first count below and three at the second: two
    // incrementals and one snapshot.
    cfg.SnapMinIncs = 2;
    auto r = Make(*s, cfg);
    if (m == Mode::cdc) StartFeed(*r);
    // Nothing to send at all.
    ASSERT_TRUE(Step(*r, m));
    ASSERT_TRUE(r->Snapshot({}));
    EXPECT_TRUE(ListKeys(bucket_, cfg.Path + "/").empty());

    s->Put("k", "v");
    s->Flush();
    ASSERT_TRUE(Step(*r, m));
    // Fewer incrementals than the snapshot needs.
    ASSERT_TRUE(r->Snapshot({}));
    EXPECT_EQ(ListKeys(bucket_, cfg.Path + "/").size(), 1u);
    s->Put("k", "w");
    s->Flush();
    ASSERT_TRUE(Step(*r, m));
    ASSERT_TRUE(r->Snapshot({}));
    const auto before = ListKeys(bucket_, cfg.Path + "/");
    EXPECT_EQ(before.size(), 3u);
    const uint64_t since = r->sinceVersion();
    // Steps with nothing new must succeed without an upload and without counting as incrementals.
    // If they counted, two idle rounds would be enough to trigger another snapshot of unchanged
    // data.
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(Step(*r, m));
      ASSERT_TRUE(r->Snapshot({}));
    }
    EXPECT_EQ(ListKeys(bucket_, cfg.Path + "/"), before);
    EXPECT_EQ(r->sinceVersion(), since);
    EXPECT_EQ(r->incsSinceSnap(), 0);
    r->Stop();
  }
}

// A second object of one name never replaces the first: both stay and both
// restore.
TEST_F(ReplicatorTest, TwoUploadsOfOneKeyKeepBoth) {
  FakeStore s1, s2;
  s1.Put("from-1", "a");
  s2.Put("from-2", "b");
  auto r1 = Make(s1, Cfg("dup"));
  auto r2 = Make(s2, Cfg("dup"));
  ASSERT_TRUE(r1->Incremental({}));
  ASSERT_TRUE(r2->Incremental({}));
  EXPECT_EQ(ListKeys(bucket_, "dup/"),
            (std::vector<std::string>{"dup/inc/00000000000000000001.qeb.zst",
                                      "dup/inc/00000000000000000001~1.qeb.zst"}));
  FakeStore back;
  auto r = Make(back, Cfg("dup"));
  // Both objects carry version 1. Incrementals are skipped by comparison with the snapshot's
  // version, which is absent here, and not with the incremental just applied, so the second one is
  // not taken for old data.
  ASSERT_TRUE(r->Restore({}));
  EXPECT_EQ(back.Live(), (std::map<std::string, std::string>{{"from-1", "a"}, {"from-2", "b"}}));
}

// The catch-up backup runs only once the feed is registered: a write right
// after the backup read the store reaches the bucket through the feed.
TEST_F(ReplicatorTest, ChangeFeedRegisteredBeforeCatchUp) {
  FakeStore s;
  s.Put("before", "1");
  // A slow registration: a catch-up that did not wait for it would run first.
  s.beforeRegister = [] { std::this_thread::sleep_for(50ms); };
  std::atomic<bool> wrote{false};
  // The hook writes once only, on the first backup. That write gets version 2, after the catch-up
  // read the store at version 1, so the feed has to deliver it.
  s.afterBackup = [&] {
    if (!wrote.exchange(true)) s.Put("between", "2");
  };
  auto r = Make(s, Cfg("feed", Mode::cdc));
  StartFeed(*r);
  // Both conditions are needed: the first says that the catch-up was uploaded, the second that the
  // write made behind it is waiting in the feed's buffer.
  ASSERT_TRUE(WaitFor([&] { return r->sinceVersion() > 0 && r->pendingChanges() > 0; }));
  const auto ev = s.events();
  ASSERT_GE(ev.size(), 2u);
  EXPECT_EQ(ev[0], "registered");
  EXPECT_EQ(ev[1], "backup");
  ASSERT_TRUE(r->incrementalCDC({}));
  s.Put("after", "3");
  ASSERT_TRUE(r->incrementalCDC({}));
  r->Stop();
  FakeStore back;
  auto rb = Make(back, Cfg("feed", Mode::cdc));
  ASSERT_TRUE(rb->Restore({}));
  EXPECT_EQ(back.Live(), s.Live());
  EXPECT_EQ(back.Live().size(), 3u);
}

// A change-feed upload that fails keeps its records for the next try.
TEST_F(ReplicatorTest, FailedChangeFeedUploadIsRetried) {
  FakeStore s;
  auto r = Make(s, Cfg("retry", Mode::cdc));
  StartFeed(*r);
  s.Put("a", "1");
  s.Delete("a");
  s.Put("b", "2");
  // One record for each write, the deletion included. The versions run from 1 to 3, which is why
  // the upload below is named with 3.
  ASSERT_EQ(r->pendingChanges(), 3u);
  // Two ways for an upload to fail: the peer answers with an error status, or the connection
  // breaks. Either way the records taken for the upload must return to the buffer, and
  // sinceVersion must not move.
  for (const char* kind : {"status", "reset"}) {
    SCOPED_TRACE(kind);
    auto f = kiv::s3rver::Fault::Of(kind, "PUT", 3);
    f.status = 503;
    f.code = "SlowDown";
    ASSERT_TRUE(SharedPeer().server->Arm(f));
    auto failed = r->incrementalCDC({});
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message().starts_with("upload retry/inc/00000000000000000003.qeb.zst: "))
        << failed.error().message();
    EXPECT_EQ(r->pendingChanges(), 3u);
    EXPECT_EQ(r->sinceVersion(), 0u);
    ASSERT_TRUE(SharedPeer().server->Clear());
  }
  // The new record joins the three that were put back, and the next upload has to carry all four.
  // Losing the returned ones would bring back only c.
  s.Put("c", "3");
  EXPECT_EQ(r->pendingChanges(), 4u);
  ASSERT_TRUE(r->incrementalCDC({}));
  EXPECT_EQ(r->pendingChanges(), 0u);
  EXPECT_EQ(r->sinceVersion(), 4u);
  r->Stop();
  FakeStore back;
  auto rb = Make(back, Cfg("retry", Mode::cdc));
  ASSERT_TRUE(rb->Restore({}));
  EXPECT_EQ(back.Live(), (std::map<std::string, std::string>{{"b", "2"}, {"c", "3"}}));
}

// Through a long outage the change feed's records wait in memory only up
// to the bound: past it they are dropped, and the first upload after the
// outage is a logical incremental from the last uploaded version, which
// loses nothing; the feed takes over again after it.
TEST_F(ReplicatorTest, ChangeFeedBufferIsBoundedDuringAnOutage) {
  // 256 KiB is 262144 bytes, and the loop below writes 20000 values of 1000 bytes. That is
  // 20000000 bytes, well over 50 times the bound of 13107200, so the buffer must overflow.
  constexpr size_t kBound = 256 << 10;
  FakeStore s;
  auto cfg = Cfg("bounded", Mode::cdc);
  cfg.MaxChangeBuffer = kBound;
  auto r = Make(s, cfg);
  StartFeed(*r);
  s.Put("a", "1");
  ASSERT_TRUE(r->incrementalCDC({}));
  ASSERT_EQ(r->sinceVersion(), 1u);

  ASSERT_TRUE(SharedPeer().server->Arm(kiv::s3rver::Fault::Of("reset", "", 1000000)));
  const std::string v(1000, 'v');
  size_t written = 0, peak = 0;
  for (int i = 0; i < 20000; ++i) {
    s.Put(fmt::format("k{:05d}", i), v);
    written += v.size();
    // Sampled after each write, while peakChangeBytes also covers what happens between samples,
    // such as a failed upload returning its records. Both are held to the bound.
    peak = std::max(peak, r->pendingChangeBytes());
    // Four uploads are tried during the outage, at i = 4999, 9999, 14999 and 19999, so that failed
    // attempts also take part in the buffer's handling.
    if (i % 5000 == 4999) {
      EXPECT_FALSE(r->incrementalCDC({}));
    }
  }
  // The key a is already in the bucket at version 1, so only a deletion marker in the later upload
  // can remove it from a restored store.
  s.Delete("a");
  RecordProperty("written_bytes", std::to_string(written));
  RecordProperty("peak_change_buffer_bytes", std::to_string(r->peakChangeBytes()));
  EXPECT_GT(written, 50 * kBound);
  EXPECT_LE(peak, kBound);
  EXPECT_LE(r->peakChangeBytes(), kBound);
  // Guards against a pass for the wrong reason: a feed that kept no records at all would also stay
  // under the bound.
  EXPECT_GT(r->peakChangeBytes(), kBound / 2);
  EXPECT_TRUE(logs_->Has("[qebdb] replicate: change feed buffer full")) << logs_->text();
  // The dropped records can be recovered only because this has not moved: the logical incremental
  // reads everything in the store newer than version 1.
  EXPECT_EQ(r->sinceVersion(), 1u);
  ASSERT_TRUE(SharedPeer().server->Clear());

  s.Put("after", "x");
  const auto before = ListKeys(bucket_, "bounded/");
  ASSERT_TRUE(r->incrementalCDC({}));
  EXPECT_EQ(r->sinceVersion(), s.MaxVersion());
  EXPECT_EQ(r->pendingChangeBytes(), 0u);
  // Then the feed's records again, one object of their own.
  s.Put("later", "y");
  EXPECT_GT(r->pendingChangeBytes(), 0u);
  ASSERT_TRUE(r->incrementalCDC({}));
  EXPECT_EQ(r->sinceVersion(), s.MaxVersion());
  // One object from the logical incremental and one from the feed. More would mean that the
  // dropped range was uploaded twice or in pieces.
  EXPECT_EQ(ListKeys(bucket_, "bounded/").size(), before.size() + 2);
  r->Stop();

  FakeStore back;
  auto rb = Make(back, Cfg("bounded", Mode::cdc));
  ASSERT_TRUE(rb->Restore({}));
  EXPECT_EQ(back.Live(), s.Live());
  // The 20000 numbered keys plus after and later, with a deleted.
  EXPECT_EQ(back.Live().size(), 20002u);
}

// The change feed ending does not end the uploads: they come from the
// store itself again.
TEST_F(ReplicatorTest, ChangeFeedEndFallsBackToLogicalIncrementals) {
  FakeStore s;
  auto cfg = Cfg("fallback", Mode::cdc);
  cfg.IncEvery = 5ms;
  auto r = Make(s, cfg);
  StartFeed(*r);
  s.Put("a", "1");
  ASSERT_TRUE(WaitFor([&] { return r->sinceVersion() == 1; }));
  s.EndFeeds(Error::New("feed broke"));
  // Waiting for the feed to be down before writing b makes sure that b cannot arrive as a feed
  // record. Version 2 can then be reached only by reading the store.
  ASSERT_TRUE(WaitFor([&] { return !r->changeFeedLive(); }));
  s.Put("b", "2");
  ASSERT_TRUE(WaitFor([&] { return r->sinceVersion() == 2; }));
  r->Stop();
  EXPECT_TRUE(logs_->Has("[qebdb] replicate: change feed ended: feed broke")) << logs_->text();
  FakeStore back;
  auto rb = Make(back, Cfg("fallback", Mode::cdc));
  ASSERT_TRUE(rb->Restore({}));
  EXPECT_EQ(back.Live(), s.Live());
}

TEST_F(ReplicatorTest, StopWaitsForTheRunningStep) {
  FakeStore s;
  s.Put("k", "v");
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, release = false;
  std::atomic<bool> finished{false};
  // Holds the step inside its backup until the test releases it, so that Stop is called while a
  // step is surely running.
  s.beforeBackup = [&] {
    std::unique_lock<std::mutex> l(mu);
    entered = true;
    cv.notify_all();
    cv.wait(l, [&] { return release; });
  };
  s.afterBackup = [&] { finished = true; };
  auto r = Make(s, Cfg("stop"));
  r->Arm({});
  // The step has a context of its own and must still succeed: Stop waits for it and does not cut
  // it short.
  std::thread step([&] { EXPECT_TRUE(r->Incremental({})); });
  {
    std::unique_lock<std::mutex> l(mu);
    cv.wait(l, [&] { return entered; });
  }
  std::atomic<bool> finishedWhenStopped{false};
  std::thread stopper([&] {
    r->Stop();
    // Read right after Stop returns. A Stop that did not wait would come back during the sleep
    // below, while the backup is still held, and record false.
    finishedWhenStopped = finished.load();
  });
  // Gives a Stop that does not wait the time to return early. If the stopper starts late the test
  // still passes, so the delay cannot cause a false failure.
  std::this_thread::sleep_for(50ms);
  {
    std::lock_guard<std::mutex> l(mu);
    release = true;
  }
  cv.notify_all();
  stopper.join();
  step.join();
  EXPECT_TRUE(finishedWhenStopped);
  // Nothing touches the store after Stop.
  s.Close();
  auto after = r->Incremental({});
  ASSERT_FALSE(after);
  EXPECT_TRUE(Is(after.error(), errReplicatorStopped));
  EXPECT_FALSE(r->Snapshot({}));
  EXPECT_FALSE(r->Restore({}));
  // The three calls above were made on a closed store, so a count of 0 shows that they were
  // refused before reaching it.
  EXPECT_EQ(s.misuse(), 0);
}

// While a replicator runs, compaction keeps the deletion markers that the
// next incremental must carry.
TEST_F(ReplicatorTest, DeletionSurvivesCompactionWhileReplicating) {
  FakeStore s;
  auto r = Make(s, Cfg("hold"));
  r->Arm({});
  EXPECT_TRUE(s.holding());
  // Nothing is uploaded yet, so the hold is at 0 and compaction may discard nothing that the first
  // incremental needs.
  EXPECT_EQ(s.hold(), 0u);
  s.Put("k", "v");
  s.Put("other", "o");
  ASSERT_TRUE(r->Incremental({}));
  EXPECT_EQ(s.hold(), 2u);
  // The deletion gets version 3 while the hold is at 2, the last uploaded version. The compaction
  // must therefore keep the marker, and once it is uploaded the hold moves to 3.
  s.Delete("k");
  s.Compact();
  ASSERT_TRUE(r->Incremental({}));
  EXPECT_EQ(s.hold(), 3u);
  r->Stop();
  EXPECT_FALSE(s.holding());
  FakeStore back;
  auto rb = Make(back, Cfg("hold"));
  ASSERT_TRUE(rb->Restore({}));
  EXPECT_EQ(back.Live(), (std::map<std::string, std::string>{{"other", "o"}}));

  // Without the hold the marker goes, and an incremental cannot see the
  // deletion.
  FakeStore bare;
  bare.Put("k", "v");
  bare.Delete("k");
  bare.Compact();
  std::vector<uint8_t> stream;
  bufferWriter w(stream);
  // The deletion was version 2, so a backup of everything after 1 would have carried its marker.
  // The result 0 means that nothing was found.
  EXPECT_EQ(*bare.Backup(w, 1), 0u);
}

// The peer going away fails steps, not the store; once it is back the
// uploads resume and nothing is lost.
TEST_F(ReplicatorTest, PeerOutageLosesNothing) {
  for (Mode m : {Mode::logical, Mode::cdc}) {
    SCOPED_TRACE(NameOf(m));
    FakeStore s;
    const std::string path = std::string("outage-") + NameOf(m);
    auto r = Make(s, Cfg(path, m));
    if (m == Mode::cdc) StartFeed(*r);
    s.Put("a", "1");
    ASSERT_TRUE(Step(*r, m));
    for (const char* kind : {"status", "reset"}) {
      auto f = kiv::s3rver::Fault::Of(kind, "", 100000);
      f.status = 503;
      f.code = "ServiceUnavailable";
      ASSERT_TRUE(SharedPeer().server->Arm(f));
      s.Put("b", std::string("during ") + kind);
      s.Delete("a");
      EXPECT_FALSE(Step(*r, m));
      // The incremental uploaded before the outage counts towards SnapMinIncs, so this snapshot is
      // really tried and fails, where a skipped one would report success.
      EXPECT_FALSE(r->Snapshot({}));
      ASSERT_TRUE(SharedPeer().server->Clear());
    }
    s.Put("c", "3");
    ASSERT_TRUE(Step(*r, m));
    ASSERT_TRUE(r->Snapshot({}));
    EXPECT_EQ(r->sinceVersion(), s.MaxVersion());
    r->Stop();
    FakeStore back;
    auto rb = Make(back, Cfg(path, m));
    ASSERT_TRUE(rb->Restore({}));
    EXPECT_EQ(back.Live(), s.Live());
  }
}

// The loop itself, with short periods: uploads happen and snapshots follow.
TEST_F(ReplicatorTest, LoopUploadsAndSnapshots) {
  for (Mode m : {Mode::logical, Mode::cdc}) {
    SCOPED_TRACE(NameOf(m));
    FakeStore s;
    const std::string path = std::string("loop-") + NameOf(m);
    auto cfg = Cfg(path, m);
    cfg.IncEvery = 5ms;
    cfg.SnapEvery = 20ms;
    auto r = Make(s, cfg);
    // Written before the feed exists, so in cdc mode it can reach the bucket only through the
    // catch-up backup. The writes after StartTask may fall on either side of the registration, and
    // none may be lost.
    s.Put("first", "1");
    r->Arm({});
    r->StartTask();
    for (int i = 0; i < 20; ++i) s.Put(fmt::format("k{}", i), "v");
    // The last of 22 writes, so its version is 22. Waiting for a snapshot at exactly that version
    // shows that incrementals and snapshots both caught up without a direct step call.
    const uint64_t last = s.Put("last", "x");
    ASSERT_TRUE(WaitFor([&] { return r->lastSnapVersion() == last; }));
    r->Stop();
    FakeStore back;
    auto rb = Make(back, Cfg(path, m));
    ASSERT_TRUE(rb->Restore({}));
    EXPECT_EQ(back.Live(), s.Live());
    EXPECT_FALSE(ListKeys(bucket_, path + "/snap/").empty());
  }
}

// One object limit both ways. An incremental larger than the limit goes up
// in parts under its version, each within the limit, and a restore reads
// them all; a snapshot, which must be one object, fails instead of going up
// too large; and a restore refuses an object beyond the limit.
TEST_F(ReplicatorTest, ObjectLimitHoldsBothWays) {
  // The store holds 60 values of 3000 random bytes, 180000 in all, against a limit of 65536.
  // Random data does not compress, so at least three parts are needed. The fixed seed makes each
  // run write the same values.
  constexpr size_t kMax = 64 << 10;
  std::mt19937 rng(9);
  auto noise = [&](size_t n) {
    std::string v(n, '\0');
    for (auto& c : v) c = static_cast<char>(rng());
    return v;
  };
  TempDir t;
  auto s = DirStore::Open(t / "db");
  for (int i = 0; i < 60; ++i) s->Put(fmt::format("k{:02d}", i), noise(3000));
  s->Flush();
  auto be = OpenBucket(bucket_);
  const Keys keys = KeysOf(Kind::x25519);
  for (Mode m : {Mode::logical, Mode::physical}) {
    SCOPED_TRACE(NameOf(m));
    const std::string path = std::string("limit-") + NameOf(m);
    auto cfg = Cfg(path, m, keys);
    cfg.MaxObjectSize = kMax;
    auto r = Make(*s, cfg);
    ASSERT_TRUE(r->Incremental({}));
    const auto listed = ListKeys(bucket_, path + "/");
    ASSERT_GE(listed.size(), 3u);
    for (const auto& key : listed) {
      // All parts carry the version of the whole incremental. A part named with a lower version
      // could be skipped by a restore that starts from a snapshot between the two.
      EXPECT_EQ(versionFromKey(key), 60u) << key;
      EXPECT_LE(*be->Stat({}, key), static_cast<int64_t>(kMax)) << key;
    }
    auto snap = r->Snapshot({});
    ASSERT_FALSE(snap);
    EXPECT_TRUE(Is(snap.error(), errObjectTooLarge)) << snap.error().message();
    EXPECT_EQ(r->lastSnapVersion(), 0u);
    // The failed snapshot must leave no object behind, since a restore would take the newest
    // snapshot it finds as complete.
    EXPECT_EQ(ListKeys(bucket_, path + "/"), listed);
    r->Stop();

    // In physical mode too the restore goes into an empty store. Its base version is then 0, so
    // the incremental's parts alone rebuild all the data.
    FakeStore back;
    auto rb = Make(back, cfg);
    ASSERT_TRUE(rb->Restore({}));
    EXPECT_EQ(back.Live(), s->Live());
  }
  // What a replicator without the limit would have put.
  ASSERT_TRUE(be->Put({}, "limit-logical/inc/00000000000000000061.qeb", std::vector<uint8_t>(kMax + 1, 0)));
  // One byte over the limit and, at version 61, newer than the other objects, so the download has
  // to meet it. The names have no encryption extension, which leaves the size as the reason for
  // the failure.
  ASSERT_TRUE(be->Put({}, "limit-physical/phys/00000000000000000061.qtar", std::vector<uint8_t>(kMax + 1, 0)));
  auto cfg = Cfg("limit-logical", Mode::logical, keys);
  cfg.MaxObjectSize = kMax;
  FakeStore back;
  auto rb = Make(back, cfg);
  auto failed = rb->Restore({});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(Is(failed.error(), vfs::pkg::backend::ErrTooLarge)) << failed.error().message();
  auto phys = Cfg("limit-physical", Mode::physical);
  phys.MaxObjectSize = kMax;
  auto hydrated = latestPhysicalInto({}, phys, nullptr, t / "hydrated");
  ASSERT_FALSE(hydrated);
  EXPECT_TRUE(Is(hydrated.error(), vfs::pkg::backend::ErrTooLarge)) << hydrated.error().message();
}

// A restore that fails leaves the version fields as they were, so that it
// may run again; a physical one runs again from the version the hydrate
// brought, also after an attempt that loaded part of an incremental.
TEST_F(ReplicatorTest, FailedRestoreCanRunAgain) {
  TempDir t;
  auto src = DirStore::Open(t / "src");
  src->Put("a", "1");
  src->Flush();
  auto r = Make(*src, Cfg("again", Mode::physical));
  ASSERT_TRUE(r->Incremental({}));
  ASSERT_TRUE(r->Snapshot({}));
  // One version, two records of the backup stream.
  src->Commit({{"b", "2"}, {"c", "3"}, {"d", "4"}, {"e", "5"}});
  ASSERT_TRUE(r->Incremental({}));
  r->Stop();
  ASSERT_TRUE(latestPhysicalInto({}, Cfg("again", Mode::physical), nullptr, t / "dst"));
  auto dst = DirStore::Open(t / "dst");
  ASSERT_EQ(dst->MaxVersion(), 1u);
  auto rd = Make(*dst, Cfg("again", Mode::physical));

  // The fault lasts for as many requests as the client makes attempts, so the listing uses up its
  // retries and fails, and the next Restore meets a working peer.
  ASSERT_TRUE(SharedPeer().server->Arm(kiv::s3rver::Fault::Of("status", "GET", vfs::pkg::backend::s3::MaxAttempts)));
  auto failed = rd->Restore({});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with("list incrementals: ")) << failed.error().message();
  EXPECT_EQ(rd->sinceVersion(), 0u);
  EXPECT_EQ(rd->lastSnapVersion(), 0u);

  int loads = 0;
  // Fails only on the second call. The incremental's two records share version 2, so the first
  // gets into the store and the second does not, which leaves half of that version loaded.
  dst->onLoad = [&loads]() -> Result<void> {
    if (++loads == 2) return Fail(Error::New("disk hiccup"));
    return {};
  };
  failed = rd->Restore({}, 1);
  ASSERT_FALSE(failed);
  EXPECT_EQ(rd->sinceVersion(), 0u);
  // The half-loaded version already counts as the store's newest. A retry with the default base
  // would start from 2, skip this incremental and lose the rest of it, so the base of 1 is passed
  // explicitly.
  EXPECT_EQ(dst->MaxVersion(), 2u);
  EXPECT_NE(dst->Live(), src->Live());
  // The hook's counter is past 2 by now, so the loads go through. Records that the failed attempt
  // already loaded are loaded again without harm to the result.
  ASSERT_TRUE(rd->Restore({}, 1));
  EXPECT_EQ(dst->Live(), src->Live());
  EXPECT_EQ(rd->sinceVersion(), 2u);
}

TEST_F(ReplicatorTest, RestoreEdges) {
  // An empty bucket restores nothing.
  {
    FakeStore back;
    auto r = Make(back, Cfg("none"));
    ASSERT_TRUE(r->Restore({}));
    EXPECT_EQ(r->sinceVersion(), 0u);
    EXPECT_FALSE(r->restoreLoaded());
    EXPECT_TRUE(logs_->Has("[qebdb] replicate: restore complete (sinceVersion=0)"));
  }
  // Incrementals at or below the snapshot's version are skipped, foreign
  // objects too. The prefix is absolute, as the default one is.
  FakeStore s;
  const std::string prefix = "/abs/db";
  auto r = Make(s, Cfg(prefix));
  s.Put("a", "1");
  auto first = r->Incremental({});
  ASSERT_TRUE(first) << first.error().message();
  s.Put("b", "2");
  ASSERT_TRUE(r->Incremental({}));
  ASSERT_TRUE(r->Snapshot({}));
  s.Put("c", "3");
  ASSERT_TRUE(r->Incremental({}));
  auto be = OpenBucket(bucket_);
  ASSERT_TRUE(be->Put({}, prefix + "/inc/README.txt", testing::bytesOf("not an object")));
  // An incremental below the snapshot that would fail to load.
  ASSERT_TRUE(be->Put({}, prefix + "/inc/00000000000000000001~7.qeb", testing::bytesOf("junk")));
  // Three incrementals, one snapshot, the foreign text file and the junk object.
  EXPECT_EQ(ListKeys(bucket_, prefix + "/").size(), 6u);
  FakeStore back;
  auto rb = Make(back, Cfg(prefix));
  auto restored = rb->Restore({});
  ASSERT_TRUE(restored) << restored.error().message();
  EXPECT_EQ(back.Live(), s.Live());
  EXPECT_EQ(rb->sinceVersion(), 3u);
  // The snapshot in the bucket is version 2, but a completed restore sets both version fields to
  // the newest version it applied, here 3 from the last incremental.
  EXPECT_EQ(rb->lastSnapVersion(), 3u);
  EXPECT_TRUE(logs_->Has("restoring snapshot /abs/db/snap/00000000000000000002.qeb.zst"));
  EXPECT_FALSE(logs_->Has("applying incremental /abs/db/inc/00000000000000000002"));
  EXPECT_TRUE(logs_->Has("applying incremental /abs/db/inc/00000000000000000003.qeb.zst"));

  // Encrypted objects need the identity; a damaged one fails its load.
  const Keys keys = KeysOf(Kind::x25519);
  FakeStore enc;
  auto re = Make(enc, Cfg("enc", Mode::logical, keys));
  enc.Put("a", "1");
  ASSERT_TRUE(re->Incremental({}));
  FakeStore back2;
  // This config can encrypt uploads but has no identity. The restore must stop at the object's
  // name, before anything is handed to the store, which the restoreLoaded check below confirms.
  auto noId = Make(back2, Cfg("enc", Mode::logical, {nullptr, keys.r}));
  auto failed = noId->Restore({});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(),
            "restore incremental enc/inc/00000000000000000001.qeb.zst.age: object "
            "enc/inc/00000000000000000001.qeb.zst.age is encrypted but no age identity configured");
  EXPECT_FALSE(noId->restoreLoaded());
  ASSERT_TRUE(be->Put({}, "enc/inc/00000000000000000002.qeb.zst.age", testing::bytesOf("junk")));
  FakeStore back3;
  auto bad = Make(back3, Cfg("enc", Mode::logical, keys));
  failed = bad->Restore({});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with(
      "restore incremental enc/inc/00000000000000000002.qeb.zst.age: decrypt "))
      << failed.error().message();
  // Incrementals are applied one after another in version order, so version 1 was already in the
  // store when the junk at version 2 failed. The flag tells the caller that the store now holds
  // part of a backup.
  EXPECT_TRUE(bad->restoreLoaded());
  EXPECT_EQ(back3.Live(), (std::map<std::string, std::string>{{"a", "1"}}));
}

}  // namespace
}  // namespace kiv::database::qebdb
