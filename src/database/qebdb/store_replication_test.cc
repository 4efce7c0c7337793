// Replication of the real store, end to end against the S3 peer: a node
// opens the store as the adapter does (the physical hydrate before the
// open, the automatic start after it, Close stopping the replicator before
// the store closes), and a wiped node comes back from the bucket alone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "age/x25519.h"
#include "database/errors.h"
#include "database/qebdb/blob.h"
#include "database/qebdb/physical.h"
#include "database/qebdb/replicate_env.h"
#include "database/qebdb/replicate_start.h"
#include "database/qebdb/s3peer_test.h"
#include "database/qebdb/store_replica.h"
#include "vfs/pkg/backend/s3/client.h"
#include "database/qebdb/testutil_test.h"
#include "qebdb/db_test_helpers.h"
#include "qebdb/pb/wire.h"

namespace kiv::database::qebdb {
namespace {

using testing::MapEnv;
using testing::WaitFor;

namespace store = ::kiv::qebdb;
using namespace std::chrono_literals;
using store::testutil::Contents;
using store::testutil::Del;
using store::testutil::Put;
using testing::ListKeys;
using testing::LogCapture;
using testing::OpenBucket;
using testing::ReadFile;
using testing::RunCmd;
using testing::SharedPeer;
using testing::TempDir;
using testing::WriteFile;

using EnvMap = std::map<std::string, std::string>;
using Data = std::map<std::string, std::string>;

// An open store with its replication slot, closed as the adapter closes.
struct Node {
  ~Node() { (void)Close(); }
  Result<void> Close() {
    std::unique_lock<std::shared_mutex> l(slot.closeMu);
    if (slot.closed) return Fail(ErrClosed);
    slot.closed = true;
    stopReplicatorLocked(slot);
    return db ? db->Close() : Result<void>();
  }
  vfsReplicator* repl() {
    std::shared_lock<std::shared_mutex> l(slot.closeMu);
    return slot.repl.get();
  }

  ReplicationSlot slot;
  std::unique_ptr<store::DB> db;
  std::unique_ptr<StoreReplica> replica;
};

std::unique_ptr<Node> OpenNode(const std::string& dir, const Env& env) {
  maybeHydratePhysicalSnapshot(dir, env);
  auto n = std::make_unique<Node>();
  n->db = store::testutil::MustOpen(store::testutil::StoreOptions(dir));
  if (!n->db) return nullptr;
  n->replica = std::make_unique<StoreReplica>(*n->db);
  maybeAutoReplicate(n->slot, *n->replica, env);
  return n;
}

enum class Mode { logical, cdc, physical };
enum class Kind { clear, x25519, hybrid };

const char* NameOf(Mode m) { return m == Mode::logical ? "logical" : m == Mode::cdc ? "cdc" : "physical"; }
const char* NameOf(Kind k) { return k == Kind::clear ? "clear" : k == Kind::x25519 ? "x25519" : "hybrid"; }

class StoreReplicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(SharedPeer().server, nullptr) << SharedPeer().error;
    ASSERT_TRUE(SharedPeer().server->Clear());
    bucket_ = testing::NewBucket();
    ASSERT_TRUE(testing::CreateBucket(bucket_));
    logs_.emplace();
    restoreRetryPolicy = {3, std::chrono::milliseconds(20)};
  }
  void TearDown() override {
    restoreRetryPolicy = {};
    if (SharedPeer().server) (void)SharedPeer().server->Clear();
    logs_.reset();
  }

  // A node that replicates automatically to the peer under `path`, with
  // both periods long enough that the tests drive the steps themselves.
  EnvMap EnvOf(const std::string& path, Mode m, Kind k, const TempDir& t) const {
    auto* s = SharedPeer().server;
    EnvMap env = {
        {"REPLICATE_S3_ENDPOINT", "127.0.0.1:" + std::to_string(s->port())},
        {"REPLICATE_S3_BUCKET", bucket_},
        {"REPLICATE_S3_PATH", path},
        {"REPLICATE_S3_ACCESS_KEY", s->access_key()},
        {"REPLICATE_S3_SECRET_KEY", s->secret_key()},
        {"REPLICATE_AUTO_ON_OPEN", "1"},
        {"REPLICATE_SNAPSHOT_INTERVAL_SECONDS", "3600"},
        {"REPLICATE_INCREMENTAL_INTERVAL_SECONDS", "3600"},
        {"REPLICATE_SNAPSHOT_MIN_INCREMENTS", "1"},
    };
    if (m == Mode::cdc) env["REPLICATE_CDC"] = "true";
    if (m == Mode::physical) env["REPLICATE_PHYSICAL_SNAPSHOT"] = "true";
    if (k == Kind::x25519) env["REPLICATE_AGE_IDENTITY"] = (*age::GenerateX25519Identity())->String();
    if (k == Kind::hybrid) {
      std::filesystem::create_directories(t / "keys");
      env["REPLICATE_AGE_KEY_FILE"] = t / "keys/replication.key";
    }
    return env;
  }

  // An incremental of everything written so far. The change feed delivers
  // on its own task: wait for the last write to arrive before the upload.
  static void Step(Node& n, Mode m) {
    vfsReplicator* r = n.repl();
    ASSERT_NE(r, nullptr);
    if (m != Mode::cdc) {
      ASSERT_TRUE(r->Incremental({}));
      ASSERT_EQ(r->sinceVersion(), n.db->MaxVersion());
      return;
    }
    ASSERT_TRUE(WaitFor([&] { return r->changeFeedLive() && r->caughtUp(); }));
    const uint64_t want = n.db->MaxVersion();
    ASSERT_TRUE(WaitFor([&] {
      if (r->sinceVersion() >= want) return true;
      if (r->pendingChanges() > 0) {
        EXPECT_TRUE(r->incrementalCDC({}));
      }
      return r->sinceVersion() >= want;
    }));
  }

  // A snapshot step. A physical one copies a live store, whose own tasks
  // (a memtable flush, a new value log) may change its files under every
  // copy of one step; the step then fails with the staging error and the
  // loop would try again at its next tick, as this does.
  static Result<void> Snap(vfsReplicator& r) {
    Result<void> got;
    WaitFor([&] {
      got = r.Snapshot({});
      return got || !got.error().message().starts_with("stage: ");
    });
    return got;
  }

  std::string bucket_;
  std::optional<LogCapture> logs_;
};

// Values above the store's value threshold live in the value log; enough
// of them fill several memtables, so that tables are flushed too.
std::string Big(int i) { return std::string(300 + i % 50, static_cast<char>('a' + i % 26)); }

// Write, overwrite, delete, close; wipe the directory; reopen with the
// same variables: the same data, in every mode and with every kind of key.
TEST_F(StoreReplicationTest, WipedStoreComesBackWhole) {
  for (Mode m : {Mode::logical, Mode::cdc, Mode::physical}) {
    for (Kind k : {Kind::clear, Kind::x25519, Kind::hybrid}) {
      const std::string name = std::string(NameOf(m)) + "-" + NameOf(k);
      SCOPED_TRACE(name);
      TempDir t;
      const std::string dir = t / "chainData/A/B/db";
      const EnvMap env = EnvOf(name, m, k, t);

      Data want;
      {
        auto n = OpenNode(dir, MapEnv(env));
        ASSERT_NE(n, nullptr);
        ASSERT_NE(n->repl(), nullptr) << logs_->text();
        store::DB& db = *n->db;
        ASSERT_TRUE(Put(db, "a", "1"));
        ASSERT_TRUE(Put(db, "b", "2"));
        ASSERT_TRUE(Put(db, "c", Big(0)));
        for (int i = 0; i < 300; ++i) ASSERT_TRUE(Put(db, fmt::format("f{:03d}", i), Big(i)));
        Step(*n, m);
        ASSERT_TRUE(Put(db, "a", "10"));
        ASSERT_TRUE(Del(db, "b"));
        for (int i = 0; i < 300; i += 3) ASSERT_TRUE(Del(db, fmt::format("f{:03d}", i)));
        for (int i = 1; i < 300; i += 3) ASSERT_TRUE(Put(db, fmt::format("f{:03d}", i), "small"));
        Step(*n, m);
        ASSERT_TRUE(Snap(*n->repl()));
        ASSERT_EQ(n->repl()->lastSnapVersion(), db.MaxVersion());
        ASSERT_TRUE(Del(db, "c"));
        ASSERT_TRUE(Put(db, "d", "4"));
        Step(*n, m);
        want = Contents(db);
        ASSERT_TRUE(n->Close());
      }
      EXPECT_EQ(want.count("a") ? want["a"] : "", "10");
      EXPECT_FALSE(want.contains("b") || want.contains("c") || want.contains("f000"));
      EXPECT_EQ(want.size(), 2u + 200u);
      const auto keys = ListKeys(bucket_, name + "/B/");
      ASSERT_GE(keys.size(), 4u);
      for (const auto& key : keys) EXPECT_EQ(key.ends_with(".age"), k != Kind::clear) << key;
      EXPECT_EQ(std::count_if(keys.begin(), keys.end(),
                              [&](const std::string& key) {
                                return key.find(m == Mode::physical ? "/phys/" : "/snap/") != std::string::npos;
                              }),
                1);

      std::filesystem::remove_all(dir);
      {
        auto n = OpenNode(dir, MapEnv(env));
        ASSERT_NE(n, nullptr);
        ASSERT_NE(n->repl(), nullptr) << logs_->text();
        EXPECT_EQ(Contents(*n->db), want);
        EXPECT_EQ(n->repl()->sinceVersion(), n->db->MaxVersion());
        // The change feed's catch-up upload runs on the loop's task once the
        // node is up: let it finish, or it may carry the next write too.
        if (m == Mode::cdc) {
          ASSERT_TRUE(WaitFor([&] { return n->repl()->caughtUp(); }));
        }
        // Later commits come after everything restored.
        ASSERT_TRUE(Put(*n->db, "e", "5"));
        EXPECT_GT(n->db->MaxVersion(), n->repl()->sinceVersion());
        ASSERT_TRUE(n->Close());
      }
      EXPECT_TRUE(logs_->Has("[qebdb] replicate: restore-on-boot complete"));
      if (m == Mode::physical) {
        EXPECT_TRUE(logs_->Has("[qebdb] replicate: hydrated physical snapshot version "));
      }
    }
  }
}

// Three nodes on one prefix. Node 1 writes a, b and c. Node 2 starts empty
// while the object store fails a listing (once, or throughout its start),
// then writes x. Node 3 starts empty too and restores: it must see all that
// the bucket was given, and the bucket must never hide a, b and c. A node 2
// whose restore went through after a retry replicates x; one that came up
// without its restore uploads nothing, so node 3 sees a, b and c.
TEST_F(StoreReplicationTest, FailedRestoreNeverHidesEarlierWrites) {
  for (Mode m : {Mode::logical, Mode::cdc, Mode::physical}) {
    for (bool throughout : {false, true}) {
      const std::string name = std::string(NameOf(m)) + (throughout ? "-down" : "-once");
      SCOPED_TRACE(name);
      TempDir t;
      const EnvMap env = EnvOf(name, m, Kind::x25519, t);
      {
        auto n1 = OpenNode(t / "n1/db", MapEnv(env));
        ASSERT_NE(n1, nullptr);
        ASSERT_NE(n1->repl(), nullptr) << logs_->text();
        ASSERT_TRUE(Put(*n1->db, "a", "1"));
        ASSERT_TRUE(Put(*n1->db, "b", "2"));
        Step(*n1, m);
        ASSERT_TRUE(Snap(*n1->repl())) << logs_->text();
        ASSERT_TRUE(Put(*n1->db, "c", "3"));
        Step(*n1, m);
        ASSERT_TRUE(n1->Close());
      }
      const auto afterNode1 = ListKeys(bucket_, name + "/");

      auto fault = kiv::s3rver::Fault::Of("status", "GET", throughout ? 1000000 : vfs::pkg::backend::s3::MaxAttempts);
      ASSERT_TRUE(SharedPeer().server->Arm(fault));
      auto n2 = OpenNode(t / "n2/db", MapEnv(env));
      ASSERT_TRUE(SharedPeer().server->Clear());
      ASSERT_NE(n2, nullptr);
      vfsReplicator* r2 = n2->repl();
      ASSERT_NE(r2, nullptr) << logs_->text();
      ASSERT_TRUE(Put(*n2->db, "x", "9"));
      Data want = {{"a", "1"}, {"b", "2"}, {"c", "3"}};
      if (!throughout) {
        EXPECT_FALSE(r2->unrestored());
        EXPECT_EQ(Contents(*n2->db), (Data{{"a", "1"}, {"b", "2"}, {"c", "3"}, {"x", "9"}}));
        Step(*n2, m);
        want["x"] = "9";
      } else {
        EXPECT_TRUE(r2->unrestored());
        EXPECT_EQ(Contents(*n2->db), (Data{{"x", "9"}}));
        ASSERT_TRUE(WaitFor([&] { return r2->refusedOverHistory(); })) << logs_->text();
        EXPECT_TRUE(Is(r2->Incremental({}).error(), errRestoreIncomplete));
        EXPECT_EQ(ListKeys(bucket_, name + "/"), afterNode1);
      }
      ASSERT_TRUE(n2->Close());

      auto n3 = OpenNode(t / "n3/db", MapEnv(env));
      ASSERT_NE(n3, nullptr);
      ASSERT_NE(n3->repl(), nullptr) << logs_->text();
      EXPECT_FALSE(n3->repl()->unrestored());
      EXPECT_EQ(Contents(*n3->db), want);
      ASSERT_TRUE(n3->Close());

      // Node 2 again, on its own directory: it still uploads nothing.
      if (throughout) {
        auto again = OpenNode(t / "n2/db", MapEnv(env));
        ASSERT_NE(again, nullptr);
        ASSERT_NE(again->repl(), nullptr);
        EXPECT_TRUE(again->repl()->unrestored());
        EXPECT_EQ(Contents(*again->db), (Data{{"x", "9"}}));
        ASSERT_TRUE(WaitFor([&] { return again->repl()->refusedOverHistory(); })) << logs_->text();
        ASSERT_TRUE(again->Close());
        EXPECT_EQ(ListKeys(bucket_, name + "/"), afterNode1);
      }
    }
  }
}

// Without REPLICATE_S3_PATH the prefix is the store's own directory, an
// absolute path: every key begins with "/". The round trip works the same.
TEST_F(StoreReplicationTest, DefaultPrefixRoundTrip) {
  for (Mode m : {Mode::logical, Mode::cdc, Mode::physical}) {
    SCOPED_TRACE(NameOf(m));
    TempDir t;
    const std::string dir = t / "chainData/A/B/db";
    EnvMap env = EnvOf("", m, Kind::x25519, t);
    env.erase("REPLICATE_S3_PATH");
    Data want;
    {
      auto n = OpenNode(dir, MapEnv(env));
      ASSERT_NE(n, nullptr);
      ASSERT_NE(n->repl(), nullptr) << logs_->text();
      for (int i = 0; i < 50; ++i) ASSERT_TRUE(Put(*n->db, fmt::format("k{:02d}", i), Big(i)));
      Step(*n, m);
      ASSERT_TRUE(Snap(*n->repl())) << logs_->text();
      ASSERT_TRUE(Del(*n->db, "k00"));
      ASSERT_TRUE(Put(*n->db, "k01", "new"));
      Step(*n, m);
      want = Contents(*n->db);
      ASSERT_TRUE(n->Close());
    }
    const std::string prefix = dir + "/B/";
    const auto keys = ListKeys(bucket_, prefix);
    // Two incrementals or more (the change feed may split one) and the snapshot.
    ASSERT_GE(keys.size(), 3u) << logs_->text();
    for (const auto& key : keys) EXPECT_TRUE(key.starts_with(prefix)) << key;

    std::filesystem::remove_all(dir);
    auto back = OpenNode(dir, MapEnv(env));
    ASSERT_NE(back, nullptr);
    ASSERT_NE(back->repl(), nullptr) << logs_->text();
    EXPECT_EQ(Contents(*back->db), want);
    EXPECT_EQ(back->repl()->sinceVersion(), back->db->MaxVersion());
    ASSERT_TRUE(back->Close());
  }
}

// The store directory may be a mount of its own: a hydrate then cannot
// replace the directory, it fills it.
TEST_F(StoreReplicationTest, HydrateIntoAMountPoint) {
  TempDir t;
  const std::string dir = t / "chainData/A/B/db";
  std::string why;
  auto mount = testing::TmpfsMount::At(dir, &why);
  if (!mount) GTEST_SKIP() << why;
  const EnvMap env = EnvOf("mounted", Mode::physical, Kind::x25519, t);
  Data want;
  {
    auto n = OpenNode(dir, MapEnv(env));
    ASSERT_NE(n, nullptr);
    ASSERT_NE(n->repl(), nullptr) << logs_->text();
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(Put(*n->db, fmt::format("k{:03d}", i), Big(i)));
    Step(*n, Mode::physical);
    ASSERT_TRUE(Snap(*n->repl())) << logs_->text();
    ASSERT_TRUE(Put(*n->db, "after", "x"));
    Step(*n, Mode::physical);
    want = Contents(*n->db);
    ASSERT_TRUE(n->Close());
  }
  // Wiped: the mount point stays, empty.
  for (const auto& e : std::filesystem::directory_iterator(dir)) std::filesystem::remove_all(e.path());
  auto back = OpenNode(dir, MapEnv(env));
  ASSERT_NE(back, nullptr);
  ASSERT_NE(back->repl(), nullptr) << logs_->text();
  EXPECT_TRUE(logs_->Has("[qebdb] replicate: hydrated physical snapshot version ")) << logs_->text();
  EXPECT_EQ(Contents(*back->db), want);
  const auto names = testing::Entries(dir);
  EXPECT_TRUE(std::none_of(names.begin(), names.end(), [](const std::string& n) {
    return n.starts_with(hydrateTempPrefix);
  }));
  ASSERT_TRUE(back->Close());
}

// After our own age decryption, the objects are zstd frames for the zstd
// program: the logical ones backup streams that load into a fresh store,
// the physical one a ustar archive that the tar program unpacks into a
// directory the store opens with the same data.
TEST_F(StoreReplicationTest, ObjectsReadByStandardTools) {
  for (Mode m : {Mode::logical, Mode::physical}) {
    SCOPED_TRACE(NameOf(m));
    TempDir t;
    const std::string path = std::string("tools-") + NameOf(m);
    const EnvMap env = EnvOf(path, m, Kind::hybrid, t);
    Data atSnapshot, last;
    {
      auto n = OpenNode(t / "db", MapEnv(env));
      ASSERT_NE(n, nullptr);
      ASSERT_NE(n->repl(), nullptr) << logs_->text();
      for (int i = 0; i < 300; ++i) ASSERT_TRUE(Put(*n->db, fmt::format("k{:03d}", i), Big(i)));
      Step(*n, m);
      ASSERT_TRUE(Snap(*n->repl()));
      atSnapshot = Contents(*n->db);
      ASSERT_TRUE(Del(*n->db, "k000"));
      ASSERT_TRUE(Put(*n->db, "k001", "new"));
      Step(*n, m);
      last = Contents(*n->db);
      ASSERT_TRUE(n->Close());
    }
    auto id = resolveReplicationIdentity(MapEnv(env));
    ASSERT_TRUE(id && *id);
    auto be = OpenBucket(bucket_);
    ASSERT_NE(be, nullptr);
    const auto keys = ListKeys(bucket_, path + "/");
    ASSERT_EQ(keys.size(), 3u);

    // Every logical object loaded in order gives the last state.
    auto fresh = store::testutil::MustOpen(store::testutil::StoreOptions(t / "fresh"));
    ASSERT_NE(fresh, nullptr);
    StoreReplica into(*fresh);
    for (const auto& key : keys) {
      SCOPED_TRACE(key);
      auto blob = be->Get({}, key);
      ASSERT_TRUE(blob);
      auto plain = ageDecrypt(*blob, *id);
      ASSERT_TRUE(plain) << plain.error().message();
      std::filesystem::remove(t / "obj");
      WriteFile(t / "obj.zst", std::string(plain->begin(), plain->end()));
      ASSERT_EQ(RunCmd("zstd -q -d " + (t / "obj.zst") + " -o " + (t / "obj")).status, 0);
      const std::string obj = ReadFile(t / "obj");
      if (key.find("/phys/") == std::string::npos) {
        spanReader r(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(obj.data()), obj.size()));
        auto loaded = into.Load(r, 4);
        ASSERT_TRUE(loaded) << loaded.error().message();
        continue;
      }
      std::filesystem::create_directory(t / "x");
      ASSERT_EQ(RunCmd("tar -xf " + (t / "obj") + " -C " + (t / "x")).status, 0);
      EXPECT_TRUE(std::filesystem::exists(t / "x/MANIFEST"));
      auto copy = store::testutil::MustOpen(store::testutil::StoreOptions(t / "x"));
      ASSERT_NE(copy, nullptr);
      EXPECT_EQ(Contents(*copy), atSnapshot);
      ASSERT_TRUE(copy->Close());
    }
    EXPECT_EQ(Contents(*fresh), last);
  }
}

TEST_F(StoreReplicationTest, IdleStoreUploadsNothing) {
  for (Mode m : {Mode::logical, Mode::cdc, Mode::physical}) {
    SCOPED_TRACE(NameOf(m));
    TempDir t;
    const std::string path = std::string("idle-") + NameOf(m);
    auto n = OpenNode(t / "db", MapEnv(EnvOf(path, m, Kind::clear, t)));
    ASSERT_NE(n, nullptr);
    vfsReplicator* r = n->repl();
    ASSERT_NE(r, nullptr) << logs_->text();
    // Nothing to send at all.
    Step(*n, m);
    ASSERT_TRUE(Snap(*r));
    EXPECT_TRUE(ListKeys(bucket_, path + "/").empty());

    ASSERT_TRUE(Put(*n->db, "k", "v"));
    Step(*n, m);
    ASSERT_TRUE(Snap(*r));
    const auto before = ListKeys(bucket_, path + "/");
    EXPECT_EQ(before.size(), 2u);
    const uint64_t since = r->sinceVersion();
    // Reads move the store's read marks, not its versions.
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(Contents(*n->db).size(), 1u);
      Step(*n, m);
      ASSERT_TRUE(r->incrementalCDC({}));
      ASSERT_TRUE(r->Incremental({}));
      ASSERT_TRUE(Snap(*r));
    }
    EXPECT_EQ(ListKeys(bucket_, path + "/"), before);
    EXPECT_EQ(r->sinceVersion(), since);
    EXPECT_EQ(r->incsSinceSnap(), 0);
    ASSERT_TRUE(n->Close());
  }
}

// The replication loop on one-second ticks while the peer is away: the
// store keeps taking writes and serving reads, the steps fail and are
// logged, and once the peer is back the uploads catch up; a wiped node
// restored from the bucket has every write.
TEST_F(StoreReplicationTest, PeerOutageLosesNothing) {
  for (Mode m : {Mode::logical, Mode::cdc, Mode::physical}) {
    SCOPED_TRACE(NameOf(m));
    TempDir t;
    const std::string path = std::string("outage-") + NameOf(m);
    EnvMap env = EnvOf(path, m, Kind::x25519, t);
    env["REPLICATE_INCREMENTAL_INTERVAL_SECONDS"] = "1";
    env["REPLICATE_SNAPSHOT_INTERVAL_SECONDS"] = "1";
    Data want;
    {
      auto n = OpenNode(t / "db", MapEnv(env));
      ASSERT_NE(n, nullptr);
      vfsReplicator* r = n->repl();
      ASSERT_NE(r, nullptr) << logs_->text();
      ASSERT_TRUE(Put(*n->db, "a", "1"));
      ASSERT_TRUE(WaitFor([&] { return r->sinceVersion() == n->db->MaxVersion(); }));

      auto f = kiv::s3rver::Fault::Of("reset", "", 1000000);
      ASSERT_TRUE(SharedPeer().server->Arm(f));
      for (int i = 0; i < 100; ++i) ASSERT_TRUE(Put(*n->db, fmt::format("during{:03d}", i), Big(i)));
      ASSERT_TRUE(Del(*n->db, "a"));
      EXPECT_EQ(store::testutil::GetText(*n->db, "during042"), Big(42));
      ASSERT_TRUE(WaitFor([&] { return logs_->Has("[qebdb] replicate: incremental: "); })) << logs_->text();
      EXPECT_LT(r->sinceVersion(), n->db->MaxVersion());
      ASSERT_TRUE(SharedPeer().server->Clear());

      ASSERT_TRUE(Put(*n->db, "after", "x"));
      const uint64_t last = n->db->MaxVersion();
      ASSERT_TRUE(WaitFor([&] { return r->sinceVersion() == last && r->lastSnapVersion() == last; }))
          << logs_->text();
      want = Contents(*n->db);
      ASSERT_TRUE(n->Close());
    }
    EXPECT_EQ(want.size(), 101u);
    std::filesystem::remove_all(t / "db");
    env["REPLICATE_INCREMENTAL_INTERVAL_SECONDS"] = "3600";
    env["REPLICATE_SNAPSHOT_INTERVAL_SECONDS"] = "3600";
    auto back = OpenNode(t / "db", MapEnv(env));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(Contents(*back->db), want);
    ASSERT_TRUE(back->Close());
  }
}

// A physical snapshot of a store that is being written: the store flushes
// tables, appends to its logs and starts new ones while the files are
// copied. The copy opens, every value in it reads, and it holds every write
// done before the snapshot began.
TEST_F(StoreReplicationTest, PhysicalSnapshotOfALiveStore) {
  TempDir t;
  auto n = OpenNode(t / "db", MapEnv(EnvOf("live", Mode::physical, Kind::clear, t)));
  ASSERT_NE(n, nullptr);
  vfsReplicator* r = n->repl();
  ASSERT_NE(r, nullptr) << logs_->text();
  std::atomic<bool> stop{false};
  std::atomic<int> written{0};
  // The writer stays at most a round ahead: the test store runs no
  // compactor, and a writer left free would reach level 0's stall.
  std::atomic<int> allowed{1000};
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) {
      while (i >= allowed && !stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (stop || !Put(*n->db, fmt::format("w{:06d}", i), Big(i))) return;
      written = i + 1;
    }
  });
  int before = 0;
  for (int round = 0; round < 4; ++round) {
    ASSERT_TRUE(WaitFor([&] { return written > before + 300; }));
    ASSERT_TRUE(r->Incremental({}));
    before = written;
    ASSERT_TRUE(Snap(*r)) << logs_->text();
    allowed = before + 1000;
  }
  stop = true;
  writer.join();
  ASSERT_TRUE(n->Close());

  auto be = OpenBucket(bucket_);
  ASSERT_NE(be, nullptr);
  auto v = extractLatestPhysical({}, *be, "live/base", nullptr, t / "copy");
  ASSERT_TRUE(v && *v > 0) << (v ? "no snapshot" : v.error().message());
  auto copy = store::testutil::MustOpen(store::testutil::StoreOptions(t / "copy"));
  ASSERT_NE(copy, nullptr);
  const Data got = Contents(*copy);
  EXPECT_GE(got.size(), static_cast<size_t>(before));
  for (int i = 0; i < before; ++i) {
    auto it = got.find(fmt::format("w{:06d}", i));
    ASSERT_TRUE(it != got.end()) << i;
    ASSERT_EQ(it->second, Big(i)) << i;
  }
  ASSERT_TRUE(copy->Close());
}

// While a replicator runs, the store may not drop anything newer than what
// the bucket holds; once it stops, the store's own rule is back.
TEST_F(StoreReplicationTest, DiscardHeldAtTheUploadedVersion) {
  TempDir t;
  auto n = OpenNode(t / "db", MapEnv(EnvOf("hold", Mode::logical, Kind::clear, t)));
  ASSERT_NE(n, nullptr);
  vfsReplicator* r = n->repl();
  ASSERT_NE(r, nullptr) << logs_->text();
  auto discardTs = [&] {
    (void)n->db->View([](store::Txn&) -> Result<void> { return {}; });
    return n->db->orc().discardAtOrBelow();
  };
  ASSERT_TRUE(Put(*n->db, "k", "v"));
  ASSERT_TRUE(Put(*n->db, "other", "o"));
  EXPECT_EQ(discardTs(), 0u);
  ASSERT_TRUE(r->Incremental({}));
  EXPECT_EQ(discardTs(), 2u);
  ASSERT_TRUE(Del(*n->db, "k"));
  ASSERT_TRUE(Put(*n->db, "x", "y"));
  EXPECT_EQ(discardTs(), 2u);
  ASSERT_TRUE(r->Incremental({}));
  EXPECT_EQ(discardTs(), 4u);
  r->Stop();
  ASSERT_TRUE(Put(*n->db, "z", "w"));
  EXPECT_TRUE(WaitFor([&] { return discardTs() >= 5; }));
  ASSERT_TRUE(n->Close());
}

}  // namespace
}  // namespace kiv::database::qebdb
