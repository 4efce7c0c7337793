// Replication start-up from the environment, end to end against the S3
// peer: a handle that behaves as the store adapter does (operations under
// closeMu, Close stopping the replicator before the store closes).
#include "database/qebdb/replicate_start.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <random>
#include <thread>

#include "age/x25519.h"
#include "database/errors.h"
#include "database/qebdb/fake_store_test.h"
#include "database/qebdb/object_keys.h"
#include "database/qebdb/restore_marker.h"
#include "database/qebdb/s3peer_test.h"
#include "database/qebdb/testutil_test.h"

namespace kiv::database::qebdb {
namespace {

using testing::MapEnv;
using testing::WaitFor;

using namespace std::chrono_literals;
using testing::DirStore;
using testing::Entries;
using testing::FakeStore;
using testing::ListKeys;
using testing::LogCapture;
using testing::OpenBucket;
using testing::SharedPeer;
using testing::TempDir;
using testing::WriteFile;

using EnvMap = std::map<std::string, std::string>;

// A store handle as the adapter keeps one.
struct Handle {
  explicit Handle(std::unique_ptr<FakeStore> s) : store(std::move(s)) {}
  ~Handle() { (void)Close(); }
  Result<void> Close() {
    std::unique_lock<std::shared_mutex> l(slot.closeMu);
    if (slot.closed) return Fail(ErrClosed);
    slot.closed = true;
    stopReplicatorLocked(slot);
    store->Close();
    return {};
  }
  vfsReplicator* repl() {
    std::shared_lock<std::shared_mutex> l(slot.closeMu);
    return slot.repl.get();
  }

  ReplicationSlot slot;
  std::unique_ptr<FakeStore> store;
};

enum class Mode { logical, cdc, physical };
enum class Kind { clear, x25519Text, hybridKeyFile };

class ReplicateStartTest : public ::testing::Test {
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

  // The variables of a node that replicates automatically to the peer. The
  // endpoint has no scheme: it becomes an HTTP address.
  EnvMap BaseEnv(const std::string& path) const {
    auto* s = SharedPeer().server;
    return {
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
  }

  std::string bucket_;
  std::optional<LogCapture> logs_;
};

TEST_F(ReplicateStartTest, NoEndpointNoReplication) {
  TempDir t;
  EnvMap env = BaseEnv("p");
  env.erase("REPLICATE_S3_ENDPOINT");
  env["REPLICATE_PHYSICAL_SNAPSHOT"] = "true";
  maybeHydratePhysicalSnapshot(t / "db", MapEnv(env));
  EXPECT_FALSE(std::filesystem::exists(t / "db"));
  Handle h(std::make_unique<FakeStore>(t / "db"));
  maybeAutoReplicate(h.slot, *h.store, MapEnv(env));
  ASSERT_TRUE(StartReplicator(h.slot, *h.store, {}, MapEnv(env)));
  EXPECT_FALSE(h.slot.replStarted);
  EXPECT_EQ(h.repl(), nullptr);
  EXPECT_FALSE(logs_->Has("[qebdb]"));
  EXPECT_TRUE(h.Close());
  EXPECT_TRUE(Is(h.Close().error(), ErrClosed));
}

// Write, overwrite, delete, close; wipe the directory; reopen with the
// same variables: the same data, in every mode and with every kind of key.
TEST_F(ReplicateStartTest, WipedNodeComesBackWhole) {
  for (Mode mode : {Mode::logical, Mode::cdc, Mode::physical}) {
    for (Kind kind : {Kind::clear, Kind::x25519Text, Kind::hybridKeyFile}) {
      const std::string name = std::to_string(static_cast<int>(mode)) + "-" +
                               std::to_string(static_cast<int>(kind));
      SCOPED_TRACE(name);
      TempDir t;
      // The per-database part of the prefix comes from the directory: B.
      const std::string dir = t / "chainData/A/B/db";
      EnvMap env = BaseEnv("e2e-" + name);
      if (mode == Mode::cdc) env["REPLICATE_CDC"] = "true";
      if (mode == Mode::physical) env["REPLICATE_PHYSICAL_SNAPSHOT"] = "true";
      if (kind == Kind::x25519Text) env["REPLICATE_AGE_IDENTITY"] = (*age::GenerateX25519Identity())->String();
      if (kind == Kind::hybridKeyFile) env["REPLICATE_AGE_KEY_FILE"] = t / "keys/replication.key";
      std::filesystem::create_directories(t / "keys");

      auto open = [&]() -> std::unique_ptr<Handle> {
        maybeHydratePhysicalSnapshot(dir, MapEnv(env));
        std::unique_ptr<FakeStore> s;
        if (mode == Mode::physical) {
          s = DirStore::Open(dir);
        } else {
          s = std::make_unique<FakeStore>(dir);
        }
        auto h = std::make_unique<Handle>(std::move(s));
        maybeAutoReplicate(h->slot, *h->store, MapEnv(env));
        return h;
      };

      std::map<std::string, std::string> want;
      {
        auto h = open();
        auto* r = h->repl();
        ASSERT_NE(r, nullptr) << logs_->text();
        if (mode == Mode::cdc) {
          ASSERT_TRUE(WaitFor([&] { return r->changeFeedLive() && r->caughtUp(); }));
        }
        auto step = [&] { return mode == Mode::cdc ? r->incrementalCDC({}) : r->Incremental({}); };
        FakeStore& s = *h->store;
        s.Put("a", "1");
        s.Put("b", "2");
        s.Put("c", "3");
        ASSERT_TRUE(step());
        s.Put("a", "10");
        s.Delete("b");
        if (mode == Mode::physical) static_cast<DirStore&>(s).Flush();
        ASSERT_TRUE(step());
        ASSERT_TRUE(r->Snapshot({}));
        s.Delete("c");
        s.Put("d", "4");
        ASSERT_TRUE(step());
        want = s.Live();
        ASSERT_TRUE(h->Close());
      }
      EXPECT_EQ(want, (std::map<std::string, std::string>{{"a", "10"}, {"d", "4"}}));
      const auto keys = ListKeys(bucket_, "e2e-" + name + "/B/");
      EXPECT_EQ(keys.size(), 4u);
      for (const auto& k : keys) EXPECT_EQ(k.ends_with(".age"), kind != Kind::clear) << k;

      std::filesystem::remove_all(dir);
      {
        auto h = open();
        ASSERT_NE(h->repl(), nullptr) << logs_->text();
        EXPECT_EQ(h->store->Live(), want);
        EXPECT_EQ(h->repl()->sinceVersion(), h->store->MaxVersion());
        ASSERT_TRUE(h->Close());
      }
      EXPECT_TRUE(logs_->Has("[qebdb] replicate: restore-on-boot complete"));
      if (mode == Mode::physical) {
        EXPECT_TRUE(logs_->Has("[qebdb] replicate: hydrated physical snapshot version 5 into " + dir));
      }
    }
  }
}

// Replication never starts in the clear when encryption was configured and
// the key cannot be had.
TEST_F(ReplicateStartTest, UnusableKeysStopTheStart) {
  TempDir t;
  std::filesystem::create_directory(t / "a-directory");
  WriteFile(t / "empty.key", "\n");
  struct Case {
    const char* name;
    EnvMap extra;
    std::string err;
  };
  const Case cases[] = {
      {"identity text", {{"REPLICATE_AGE_IDENTITY", "AGE-SECRET-KEY-1XYZ"}}, "replicate: age identity unusable: parse age identity: "},
      {"key file unreadable", {{"REPLICATE_AGE_KEY_FILE", t / "a-directory"}}, "replicate: age identity unusable: age key file "},
      {"key file empty", {{"REPLICATE_AGE_KEY_FILE", t / "empty.key"}}, "replicate: age identity unusable: age key file "},
      {"recipient text", {{"REPLICATE_AGE_RECIPIENT", "age1notarecipient"}}, "parse age recipient: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EnvMap env = BaseEnv(std::string("keys-") + c.name);
    env.insert(c.extra.begin(), c.extra.end());
    Handle h(std::make_unique<FakeStore>(t / "db"));
    h.store->Put("k", "v");
    auto r = StartReplicator(h.slot, *h.store, {}, MapEnv(env));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with(c.err)) << r.error().message();
    EXPECT_EQ(h.repl(), nullptr);
    // A later start does nothing either.
    EXPECT_TRUE(StartReplicator(h.slot, *h.store, {}, MapEnv(env)));
    EXPECT_EQ(h.repl(), nullptr);
    EXPECT_TRUE(ListKeys(bucket_, std::string("keys-") + c.name + "/").empty());
    maybeAutoReplicate(h.slot, *h.store, MapEnv(env));
    EXPECT_TRUE(h.Close());
    EXPECT_FALSE(logs_->Has("AGE-SECRET-KEY-1XYZ"));
  }
  EXPECT_TRUE(logs_->Has("replication not started (it never falls back to unencrypted uploads)"));
}

// A restore on boot that fails is tried again; one that still fails leaves
// the node running without it. Its store may then take writes the bucket
// never saw, so nothing is uploaded over the bucket's history, also after a
// restart (the directory remembers).
TEST_F(ReplicateStartTest, FailedRestoreNeverUploadsOverHistory) {
  TempDir t;
  std::filesystem::create_directories(t / "db");
  const EnvMap env = BaseEnv("partial");
  {
    Handle h(std::make_unique<FakeStore>(t / "src/db"));
    ASSERT_TRUE(StartReplicator(h.slot, *h.store, {}, MapEnv(env)));
    h.store->Put("a", "1");
    ASSERT_TRUE(h.repl()->Incremental({}));
    ASSERT_TRUE(h.repl()->Snapshot({}));
    h.store->Put("b", "2");
    ASSERT_TRUE(h.repl()->Incremental({}));
    h.store->Put("c", "3");
    ASSERT_TRUE(h.repl()->Incremental({}));
    ASSERT_TRUE(h.Close());
  }
  auto be = OpenBucket(bucket_);
  // A damaged object beside the last incremental, loaded after it.
  const std::string damaged = "partial/base/inc/00000000000000000003~9.qeb.zst";
  ASSERT_TRUE(be->Put({}, damaged, testing::bytesOf("damaged")));
  const auto before = ListKeys(bucket_, "partial/");

  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    Handle h(std::make_unique<FakeStore>(t / "db"));
    ASSERT_TRUE(StartReplicator(h.slot, *h.store, {}, MapEnv(env)));
    vfsReplicator* r = h.repl();
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->unrestored());
    if (start == 0) {
      // The backup loaded on every attempt, then the damaged object failed.
      EXPECT_EQ(h.store->Live(), (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}, {"c", "3"}}));
      EXPECT_TRUE(logs_->Has("[qebdb] replicate: restore-on-boot attempt 2 of 3 failed"));
      EXPECT_TRUE(logs_->Has("[qebdb] replicate: restore-on-boot failed: restore incremental " + damaged +
                             ": decompress "))
          << logs_->text();
    } else {
      // The directory says so: no restore at all this time.
      EXPECT_TRUE(h.store->Live().empty());
      EXPECT_TRUE(logs_->Has("came up before without a complete restore"));
    }
    EXPECT_EQ(readRestoreMarker(t / "db").state, restoreMarker::State::unrestored);
    EXPECT_FALSE(h.store->holding());
    h.store->Put("mine", "x");
    auto step = r->Incremental({});
    ASSERT_FALSE(step);
    EXPECT_TRUE(Is(step.error(), errRestoreIncomplete));
    EXPECT_TRUE(Is(r->Snapshot({}).error(), errRestoreIncomplete));
    // The loop finds the bucket's history and ends.
    ASSERT_TRUE(WaitFor([&] { return r->refusedOverHistory(); })) << logs_->text();
    EXPECT_TRUE(logs_->Has("replication stays off, nothing is uploaded over them"));
    EXPECT_EQ(ListKeys(bucket_, "partial/"), before);
    ASSERT_TRUE(h.Close());
  }

  // One listing that fails once: the second attempt restores it all.
  ASSERT_TRUE(be->Delete({}, damaged));
  std::filesystem::remove_all(t / "db");
  std::filesystem::create_directories(t / "db");
  Handle fresh(std::make_unique<FakeStore>(t / "db"));
  ASSERT_TRUE(SharedPeer().server->Arm(kiv::s3rver::Fault::Of("status", "GET", 3)));
  ASSERT_TRUE(StartReplicator(fresh.slot, *fresh.store, {}, MapEnv(env)));
  ASSERT_NE(fresh.repl(), nullptr);
  EXPECT_FALSE(fresh.repl()->unrestored());
  EXPECT_TRUE(logs_->Has("[qebdb] replicate: restore-on-boot attempt 1 of 3 failed")) << logs_->text();
  EXPECT_EQ(fresh.store->Live(), (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}, {"c", "3"}}));
  EXPECT_EQ(readRestoreMarker(t / "db").state, restoreMarker::State::none);
  fresh.store->Put("d", "4");
  ASSERT_TRUE(fresh.repl()->Incremental({}));
  ASSERT_TRUE(fresh.Close());
  FakeStore back;
  auto rb = newVFSReplicator({}, back, [&] {
    vfsReplicatorConfig c;
    c.Endpoint = SharedPeer().server->endpoint();
    c.Bucket = bucket_;
    c.Region = "us-east-1";
    c.Path = "partial/base";
    return c;
  }());
  ASSERT_TRUE(rb);
  ASSERT_TRUE((*rb)->Restore({}));
  EXPECT_EQ(back.Live(), (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}}));
}

// An unrestored node whose bucket holds nothing under its prefix has
// nothing to hide: once the bucket answers, its uploads begin from
// version 0 and the directory's marker goes.
TEST_F(ReplicateStartTest, UnrestoredNodeStartsOverAnEmptyBucket) {
  TempDir t;
  std::filesystem::create_directories(t / "db");
  const EnvMap env = BaseEnv("fresh");
  Handle h(std::make_unique<FakeStore>(t / "db"));
  // The object store is away while the node starts, and a while after.
  ASSERT_TRUE(SharedPeer().server->Arm(kiv::s3rver::Fault::Of("status", "GET", 1000000)));
  ASSERT_TRUE(StartReplicator(h.slot, *h.store, {}, MapEnv(env)));
  vfsReplicator* r = h.repl();
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(r->unrestored());
  EXPECT_EQ(readRestoreMarker(t / "db").state, restoreMarker::State::unrestored);
  h.store->Put("a", "1");
  ASSERT_TRUE(WaitFor([&] { return logs_->Has("nothing is uploaded until the bucket is known to hold no history"); }));
  EXPECT_TRUE(r->unrestored());
  ASSERT_TRUE(SharedPeer().server->Clear());
  ASSERT_TRUE(WaitFor([&] { return !r->unrestored(); })) << logs_->text();
  EXPECT_FALSE(r->refusedOverHistory());
  EXPECT_EQ(readRestoreMarker(t / "db").state, restoreMarker::State::none);
  EXPECT_TRUE(h.store->holding());
  h.store->Put("b", "2");
  ASSERT_TRUE(r->Incremental({}));
  EXPECT_EQ(r->sinceVersion(), 2u);
  ASSERT_TRUE(h.Close());
  EXPECT_EQ(ListKeys(bucket_, "fresh/").size(), 1u);
}

// Physical: a first attempt that loads part of an incremental and fails is
// followed by one that applies the incrementals from what the hydrate
// brought, not from what the failed attempt left.
TEST_F(ReplicateStartTest, PhysicalRetryFromTheHydratedVersion) {
  TempDir t;
  EnvMap e = BaseEnv("retry-phys");
  e["REPLICATE_PHYSICAL_SNAPSHOT"] = "true";
  std::map<std::string, std::string> want;
  {
    Handle h(DirStore::Open(t / "src/db"));
    ASSERT_TRUE(StartReplicator(h.slot, *h.store, {}, MapEnv(e)));
    h.store->Put("a", "1");
    static_cast<DirStore&>(*h.store).Flush();
    ASSERT_TRUE(h.repl()->Incremental({}));
    ASSERT_TRUE(h.repl()->Snapshot({}));
    h.store->Commit({{"b", "2"}, {"c", "3"}, {"d", "4"}, {"e", "5"}});
    ASSERT_TRUE(h.repl()->Incremental({}));
    want = h.store->Live();
    ASSERT_TRUE(h.Close());
  }
  maybeHydratePhysicalSnapshot(t / "dst/db", MapEnv(e));
  auto dst = DirStore::Open(t / "dst/db");
  ASSERT_EQ(dst->MaxVersion(), 1u);
  int loads = 0;
  dst->onLoad = [&loads]() -> Result<void> {
    if (++loads == 2) return Fail(Error::New("disk hiccup"));
    return {};
  };
  Handle back(std::move(dst));
  ASSERT_TRUE(StartReplicator(back.slot, *back.store, {}, MapEnv(e)));
  ASSERT_NE(back.repl(), nullptr);
  EXPECT_FALSE(back.repl()->unrestored());
  EXPECT_TRUE(logs_->Has("[qebdb] replicate: restore-on-boot attempt 1 of 3 failed")) << logs_->text();
  EXPECT_EQ(back.store->Live(), want);
  EXPECT_EQ(back.repl()->sinceVersion(), 2u);
  EXPECT_EQ(readRestoreMarker(t / "dst/db").state, restoreMarker::State::none);
  ASSERT_TRUE(back.Close());
}

// A hydrate that fails on every attempt leaves the directory empty but
// for the marker: the store opens empty and the start-up knows it was not
// restored. A directory with nothing but the marker is hydrated next time.
TEST_F(ReplicateStartTest, FailedHydrateLeavesTheNodeUnrestored) {
  TempDir t;
  EnvMap e = BaseEnv("hydrate-fails");
  e["REPLICATE_PHYSICAL_SNAPSHOT"] = "true";
  {
    Handle h(DirStore::Open(t / "src/db"));
    ASSERT_TRUE(StartReplicator(h.slot, *h.store, {}, MapEnv(e)));
    h.store->Put("a", "1");
    static_cast<DirStore&>(*h.store).Flush();
    ASSERT_TRUE(h.repl()->Incremental({}));
    ASSERT_TRUE(h.repl()->Snapshot({}));
    ASSERT_TRUE(h.Close());
  }
  const std::string a = t / "a/db", b = t / "b/db";
  ASSERT_TRUE(SharedPeer().server->Arm(kiv::s3rver::Fault::Of("status", "GET", 1000000)));
  maybeHydratePhysicalSnapshot(a, MapEnv(e));
  maybeHydratePhysicalSnapshot(b, MapEnv(e));
  for (const auto& dir : {a, b}) {
    EXPECT_EQ(Entries(dir), (std::vector<std::string>{std::string(restoreMarkerName)}));
    EXPECT_EQ(readRestoreMarker(dir).state, restoreMarker::State::unrestored);
  }
  ASSERT_TRUE(SharedPeer().server->Clear());
  // Nothing opened in a since: the next hydrate fills it.
  maybeHydratePhysicalSnapshot(a, MapEnv(e));
  EXPECT_EQ(readRestoreMarker(a).state, restoreMarker::State::none);
  EXPECT_EQ(DirStore::Open(a)->Live(), (std::map<std::string, std::string>{{"a", "1"}}));
  // A store opened in b: it comes up unrestored, and the bucket's history
  // keeps its replication off.
  Handle h(DirStore::Open(b));
  ASSERT_TRUE(StartReplicator(h.slot, *h.store, {}, MapEnv(e)));
  ASSERT_NE(h.repl(), nullptr);
  EXPECT_TRUE(h.repl()->unrestored());
  EXPECT_TRUE(h.store->Live().empty());
  ASSERT_TRUE(WaitFor([&] { return h.repl()->refusedOverHistory(); })) << logs_->text();
  ASSERT_TRUE(h.Close());
}

TEST_F(ReplicateStartTest, StartRacingClose) {
  TempDir t;
  // Closed first: no replicator at all.
  {
    Handle h(std::make_unique<FakeStore>(t / "db"));
    ASSERT_TRUE(h.Close());
    auto r = StartReplicator(h.slot, *h.store, {}, MapEnv(BaseEnv("race")));
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), ErrClosed));
    EXPECT_EQ(h.store->misuse(), 0);
  }
  // Something to restore, so that Close can come in the middle of it.
  {
    Handle h(std::make_unique<FakeStore>(t / "db"));
    ASSERT_TRUE(StartReplicator(h.slot, *h.store, {}, MapEnv(BaseEnv("race"))));
    h.store->Put("k", "v");
    ASSERT_TRUE(h.repl()->Incremental({}));
    ASSERT_TRUE(h.Close());
  }
  std::mt19937 rng(7);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    Handle h(std::make_unique<FakeStore>(t / "db"));
    std::atomic<bool> loading{false};
    const auto loadDelay = std::chrono::milliseconds(rng() % 5);
    const auto closeDelay = std::chrono::milliseconds(rng() % 40);
    h.store->onLoad = [&loading, loadDelay]() -> Result<void> {
      loading = true;
      std::this_thread::sleep_for(loadDelay);
      return {};
    };
    EnvMap env = BaseEnv("race");
    if (round % 2 == 1) env["REPLICATE_CDC"] = "true";
    Result<void> started;
    std::thread starter([&] { started = StartReplicator(h.slot, *h.store, {}, MapEnv(env)); });
    // Close before, during or after the restore.
    if (round % 3 == 1) WaitFor([&] { return loading.load(); });
    if (round % 3 == 2) std::this_thread::sleep_for(closeDelay);
    ASSERT_TRUE(h.Close());
    starter.join();
    if (started) {
      // Started before Close, and stopped by it.
      ASSERT_NE(h.slot.repl, nullptr);
      EXPECT_TRUE(Is(h.slot.repl->Incremental({}).error(), errReplicatorStopped));
    } else {
      EXPECT_TRUE(Is(started.error(), ErrClosed)) << started.error().message();
    }
    EXPECT_FALSE(h.store->holding());
    EXPECT_EQ(h.store->misuse(), 0);
  }
}

TEST_F(ReplicateStartTest, RestoreOnlyWhereItBelongs) {
  TempDir t;
  const EnvMap env = BaseEnv("where");
  {
    Handle h(std::make_unique<FakeStore>(t / "db"));
    ASSERT_TRUE(StartReplicator(h.slot, *h.store, {}, MapEnv(env)));
    h.store->Put("a", "1");
    ASSERT_TRUE(h.repl()->Incremental({}));
    ASSERT_TRUE(h.Close());
  }
  // A store with data of its own is not restored into (logical).
  {
    Handle h(std::make_unique<FakeStore>(t / "db"));
    h.store->Put("mine", "x");
    ASSERT_TRUE(StartReplicator(h.slot, *h.store, {}, MapEnv(env)));
    EXPECT_EQ(h.store->Live(), (std::map<std::string, std::string>{{"mine", "x"}}));
    EXPECT_TRUE(logs_->Has("[qebdb] replicate: non-empty DB, skipping restore-on-boot"));
    ASSERT_TRUE(h.Close());
  }
  // With REPLICATE_RESTORE_ON_BOOT=false nothing is restored, and a
  // restore-only node publishes its replicator without running the loop.
  {
    EnvMap e = env;
    e["REPLICATE_RESTORE_ON_BOOT"] = "false";
    e["REPLICATE_SOURCE_ORDINAL"] = "0";
    e["POD_NAME"] = "node-1";
    Handle h(std::make_unique<FakeStore>(t / "db"));
    ASSERT_TRUE(StartReplicator(h.slot, *h.store, {}, MapEnv(e)));
    EXPECT_TRUE(h.store->Live().empty());
    ASSERT_NE(h.repl(), nullptr);
    EXPECT_FALSE(h.store->holding());
    EXPECT_TRUE(logs_->Has("[qebdb] replicate: restore-only node (REPLICATE_BACKUP=false / not the source ordinal) — backup loop not started"));
    // A second start on the handle does nothing.
    vfsReplicator* first = h.repl();
    ASSERT_TRUE(StartReplicator(h.slot, *h.store, {}, MapEnv(env)));
    EXPECT_EQ(h.repl(), first);
    ASSERT_TRUE(h.Close());
  }
  // Physical: a store that already holds data still gets the newer
  // incrementals.
  {
    EnvMap e = BaseEnv("where-phys");
    e["REPLICATE_PHYSICAL_SNAPSHOT"] = "true";
    auto s = DirStore::Open(t / "src/db");
    s->Put("a", "1");
    s->Flush();
    Handle h(std::move(s));
    ASSERT_TRUE(StartReplicator(h.slot, *h.store, {}, MapEnv(e)));
    h.store->Put("b", "2");
    ASSERT_TRUE(h.repl()->Incremental({}));
    h.store->Put("c", "3");
    ASSERT_TRUE(h.repl()->Incremental({}));
    ASSERT_TRUE(h.Close());

    // The hydrate leaves a directory with entries alone.
    std::filesystem::create_directories(t / "other/db");
    WriteFile(t / "other/db/MANIFEST", "");
    maybeHydratePhysicalSnapshot(t / "other/db", MapEnv(e));
    EXPECT_EQ(Entries(t / "other/db"), (std::vector<std::string>{"MANIFEST"}));

    // An old copy of the store, at version 1: the newer incrementals apply.
    auto old = DirStore::Open(t / "old/db");
    old->Put("a", "1");
    old->Flush();
    Handle back(std::move(old));
    ASSERT_TRUE(StartReplicator(back.slot, *back.store, {}, MapEnv(e)));
    EXPECT_EQ(back.store->Live(),
              (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}, {"c", "3"}}));
    EXPECT_TRUE(logs_->Has("(empty=false physical=true)"));
    EXPECT_TRUE(logs_->Has("applying incremental where-phys/base/inc/00000000000000000002.qeb.zst"));
    ASSERT_TRUE(back.Close());
  }
}

TEST_F(ReplicateStartTest, AutomaticStartFailureOnlyLogs) {
  TempDir t;
  EnvMap env = BaseEnv("bad");
  env["REPLICATE_S3_ENDPOINT"] = "http://user@127.0.0.1:1";
  Handle h(std::make_unique<FakeStore>(t / "db"));
  maybeAutoReplicate(h.slot, *h.store, MapEnv(env));
  EXPECT_EQ(h.repl(), nullptr);
  EXPECT_TRUE(logs_->Has("[qebdb] auto-replicate " + (t / "db") + ": create replicator: vfs backend open: "))
      << logs_->text();
  ASSERT_TRUE(h.Close());
}

}  // namespace
}  // namespace kiv::database::qebdb
