// The replicator's view of the real store: versions, emptiness, the
// change feed without the store's own entries, the discard hold and the
// MANIFEST reader.
#include "database/qebdb/store_replica.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "database/qebdb/blob.h"
#include "database/qebdb/testutil_test.h"
#include "qebdb/db_test_helpers.h"
#include "qebdb/meta.h"
#include "qebdb/pb/wire.h"
#include "qebdb/table/filename.h"

namespace kiv::database::qebdb {
namespace {

using testing::WaitFor;

namespace store = ::kiv::qebdb;
using namespace std::chrono_literals;
using store::testutil::Del;
using store::testutil::MustOpen;
using store::testutil::Put;
using store::testutil::S;
using store::testutil::StoreOptions;
using store::testutil::Str;
using testing::TempDir;
using testing::WriteFile;

TEST(StoreReplicaTest, VersionsEmptinessAndDirectory) {
  TempDir t;
  auto db = MustOpen(StoreOptions(t / "db"));
  ASSERT_NE(db, nullptr);
  StoreReplica s(*db);
  EXPECT_EQ(s.Dir(), t / "db");
  EXPECT_EQ(s.MaxVersion(), 0u);
  EXPECT_TRUE(*s.IsEmpty());
  ASSERT_TRUE(Put(*db, "k", "v"));
  EXPECT_EQ(s.MaxVersion(), 1u);
  EXPECT_FALSE(*s.IsEmpty());
  // A deletion is a version too; a store of deleted keys holds nothing.
  ASSERT_TRUE(Del(*db, "k"));
  EXPECT_EQ(s.MaxVersion(), 2u);
  EXPECT_TRUE(*s.IsEmpty());
  ASSERT_TRUE(db->Close());
  EXPECT_FALSE(s.IsEmpty());

  auto mem = MustOpen(store::testutil::MemoryOptions());
  ASSERT_NE(mem, nullptr);
  EXPECT_EQ(StoreReplica(*mem).Dir(), "");
}

// Collects the deliveries of one subscription running on its own task.
struct Feed {
  Feed(StoreReplica& s, std::vector<pb::Match> matches) {
    task = std::thread([this, &s, matches = std::move(matches)] {
      result = s.Subscribe(
          stop.get_token(),
          [this](const pb::KVList& list) -> Result<void> {
            std::lock_guard<std::mutex> l(mu);
            for (const auto& kv : list.Kv) got.push_back(kv);
            return {};
          },
          matches, [this] { registered = true; });
      done = true;
    });
  }
  ~Feed() {
    stop.request_stop();
    if (task.joinable()) task.join();
  }
  size_t size() {
    std::lock_guard<std::mutex> l(mu);
    return got.size();
  }

  std::stop_source stop;
  std::thread task;
  std::atomic<bool> registered{false};
  std::atomic<bool> done{false};
  Result<void> result;
  std::mutex mu;
  std::vector<pb::KV> got;
};

TEST(StoreReplicaTest, ChangeFeedCarriesUserEntriesInCommitOrder) {
  TempDir t;
  auto db = MustOpen(StoreOptions(t / "db"));
  ASSERT_NE(db, nullptr);
  StoreReplica s(*db);
  Feed all(s, {pb::Match{}});
  pb::Match p;
  p.Prefix = {'p', '/'};
  Feed some(s, {p});
  ASSERT_TRUE(WaitFor([&] { return all.registered && some.registered; }));

  ASSERT_TRUE(Put(*db, "a", "1"));
  ASSERT_TRUE(Put(*db, "p/x", std::string(1000, 'x')));  // a value-log value
  ASSERT_TRUE(Del(*db, "a"));
  ASSERT_TRUE(db->Update([](store::Txn& txn) -> Result<void> {
    if (auto r = txn.Set(S("p/y"), S("2")); !r) return r;
    return txn.Set(S("b"), S("3"));
  }));
  ASSERT_TRUE(WaitFor([&] { return all.size() >= 5 && some.size() >= 2; }));
  all.stop.request_stop();
  ASSERT_TRUE(WaitFor([&] { return all.done.load(); }));

  struct Want {
    std::string key, value;
    uint64_t version;
    uint8_t meta;
  };
  // One transaction's entries share a version and come in no fixed order.
  const std::vector<Want> want = {{"a", "1", 1, 0},
                                  {"p/x", std::string(1000, 'x'), 2, 0},
                                  {"a", "", 3, store::bitDelete},
                                  {"b", "3", 4, 0},
                                  {"p/y", "2", 4, 0}};
  ASSERT_EQ(all.got.size(), want.size());
  if (Str(all.got[3].Key) > Str(all.got[4].Key)) std::swap(all.got[3], all.got[4]);
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Str(all.got[i].Key), want[i].key);
    EXPECT_EQ(Str(all.got[i].Value), want[i].value);
    EXPECT_EQ(all.got[i].Version, want[i].version);
    ASSERT_EQ(all.got[i].Meta.size(), 1u);
    EXPECT_EQ(all.got[i].Meta[0], want[i].meta);
  }
  {
    std::lock_guard<std::mutex> l(some.mu);
    ASSERT_EQ(some.got.size(), 2u);
    EXPECT_EQ(Str(some.got[0].Key), "p/x");
    EXPECT_EQ(Str(some.got[1].Key), "p/y");
  }
  // The store closing ends a subscription without an error.
  ASSERT_TRUE(db->Close());
  ASSERT_TRUE(WaitFor([&] { return some.done.load(); }));
  EXPECT_TRUE(some.result) << some.result.error().message();
}

TEST(StoreReplicaTest, ChangeFeedRefusals) {
  TempDir t;
  auto db = MustOpen(StoreOptions(t / "db"));
  ASSERT_NE(db, nullptr);
  StoreReplica s(*db);
  std::atomic<bool> registered{false};
  const pb::Match all{};
  auto noCallback = s.Subscribe({}, nullptr, std::span<const pb::Match>(&all, 1), [&] { registered = true; });
  ASSERT_FALSE(noCallback);
  EXPECT_FALSE(registered);

  // A failing callback ends the subscription with its error.
  std::thread w([&] {
    WaitFor([&] { return registered.load(); });
    (void)Put(*db, "k", "v");
  });
  auto failed = s.Subscribe(
      {}, [](const pb::KVList&) -> Result<void> { return Fail(Error::New("full")); },
      std::span<const pb::Match>(&all, 1), [&] { registered = true; });
  w.join();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "full");

  // A stopped context ends it promptly.
  std::stop_source stop;
  stop.request_stop();
  auto stopped = s.Subscribe(
      stop.get_token(), [](const pb::KVList&) -> Result<void> { return {}; },
      std::span<const pb::Match>(&all, 1), [] {});
  EXPECT_FALSE(stopped);

  ASSERT_TRUE(db->Close());
  registered = false;
  auto closed = s.Subscribe(
      {}, [](const pb::KVList&) -> Result<void> { return {}; }, std::span<const pb::Match>(&all, 1),
      [&] { registered = true; });
  EXPECT_FALSE(closed);
  EXPECT_FALSE(registered);
}

// Compaction asks the oracle what it may drop; a hold keeps that at or
// below the replicated version however far the readers have moved on.
TEST(StoreReplicaTest, DiscardHoldBoundsTheOracle) {
  TempDir t;
  auto db = MustOpen(StoreOptions(t / "db"));
  ASSERT_NE(db, nullptr);
  StoreReplica s(*db);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(Put(*db, "k" + std::to_string(i), "v"));
  auto settled = [&] {
    (void)db->View([](store::Txn&) -> Result<void> { return {}; });
    return db->discardAtOrBelow();
  };
  ASSERT_TRUE(WaitFor([&] { return settled() >= 5; }));
  s.HoldDiscardAtOrBelow(2);
  EXPECT_EQ(settled(), 2u);
  ASSERT_TRUE(Del(*db, "k0"));
  EXPECT_EQ(settled(), 2u);
  s.HoldDiscardAtOrBelow(4);
  EXPECT_EQ(settled(), 4u);
  // The owner's own discard timestamp and the hold: the lower one rules,
  // and neither's end lifts the other.
  db->SetDiscardTs(3);
  EXPECT_EQ(settled(), 3u);
  s.HoldDiscardAtOrBelow(1);
  EXPECT_EQ(settled(), 1u);
  s.ReleaseDiscardHold();
  EXPECT_EQ(settled(), 3u);
  db->SetDiscardTs(UINT64_MAX);
  EXPECT_TRUE(WaitFor([&] { return settled() >= 6; }));
  ASSERT_TRUE(db->Close());
}

// Every KV of a backup stream.
std::vector<pb::KV> Records(const std::vector<uint8_t>& stream) {
  std::vector<pb::KV> out;
  size_t at = 0;
  while (at + 8 <= stream.size()) {
    const uint64_t n = pb::wire::GetU64(stream.data() + at);
    at += 8;
    if (n > stream.size() - at) break;
    pb::KVList list;
    EXPECT_TRUE(list.Unmarshal(std::span<const uint8_t>(stream).subspan(at, n)));
    at += n;
    for (auto& kv : list.Kv) out.push_back(std::move(kv));
  }
  EXPECT_EQ(at, stream.size());
  return out;
}

// A compaction to the last level drops a deletion marker with everything
// under it once no reader can see past it, and then an incremental since
// the version before the deletion has nothing to say about the key. A hold
// at that version keeps the marker.
TEST(StoreReplicaTest, HeldDeletionSurvivesCompaction) {
  for (bool hold : {true, false}) {
    SCOPED_TRACE(hold);
    TempDir t;
    {
      auto db = MustOpen(StoreOptions(t / "db"));
      ASSERT_NE(db, nullptr);
      ASSERT_TRUE(Put(*db, "k", "v"));
      ASSERT_TRUE(Put(*db, "other", "o"));
      ASSERT_TRUE(Del(*db, "k"));
      ASSERT_TRUE(db->Close());  // into a level-0 table
    }
    auto db = MustOpen(StoreOptions(t / "db"));
    ASSERT_NE(db, nullptr);
    StoreReplica s(*db);
    if (hold) s.HoldDiscardAtOrBelow(2);
    ASSERT_TRUE(db->CompactRange({}, {}));
    std::vector<uint8_t> stream;
    bufferWriter w(stream);
    auto newest = s.Backup(w, 2);
    ASSERT_TRUE(newest) << newest.error().message();
    const auto kvs = Records(stream);
    const bool deletion = std::any_of(kvs.begin(), kvs.end(), [](const pb::KV& kv) {
      return Str(kv.Key) == "k" && kv.Version == 3 && !kv.Meta.empty() && (kv.Meta[0] & store::bitDelete);
    });
    EXPECT_EQ(deletion, hold);
    EXPECT_EQ(*newest, hold ? 3u : 0u);
    ASSERT_TRUE(db->Close());
  }
}

TEST(StoreReplicaTest, ManifestTablesOfACopy) {
  TempDir t;
  auto db = MustOpen(StoreOptions(t / "db"));
  ASSERT_NE(db, nullptr);
  StoreReplica s(*db);
  // 64 KiB memtables: several level-0 tables.
  for (int i = 0; i < 600; ++i) ASSERT_TRUE(Put(*db, fmt::format("key{:04d}", i), std::string(200, 'v')));
  ASSERT_TRUE(db->Close());
  std::vector<uint64_t> onDisk;
  for (const auto& e : std::filesystem::directory_iterator(t / "db")) {
    const std::string name = e.path().filename().string();
    if (name.ends_with(store::table::fileSuffix)) onDisk.push_back(std::stoull(name));
  }
  std::sort(onDisk.begin(), onDisk.end());
  ASSERT_GE(onDisk.size(), 2u);
  std::filesystem::copy_file(t / "db/MANIFEST", t / "MANIFEST.copy");
  auto ids = s.ManifestTables(t / "MANIFEST.copy");
  ASSERT_TRUE(ids) << ids.error().message();
  EXPECT_EQ(*ids, onDisk);

  WriteFile(t / "garbage", "not a manifest at all");
  EXPECT_FALSE(s.ManifestTables(t / "garbage"));
  EXPECT_FALSE(s.ManifestTables(t / "missing"));
}

}  // namespace
}  // namespace kiv::database::qebdb
