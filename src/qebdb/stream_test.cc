/*
 * Tests the parallel export end to end, from the ranges it is split into to the batches it
 * delivers. Most cases fill a store, set the callbacks of a Stream, run Orchestrate and compare
 * what Send decoded with what was written. They cover exactly-once delivery, reading a single
 * snapshot while writes go on, key filtering, per-producer conversion, and how failures and
 * cancellation end a run. Callbacks for conversion run on several producer threads at once, so the
 * state they share is atomic or guarded by a mutex. The last test checks the slice encoding that
 * carries records between producers and Send.
 */
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "qebdb/backup_test_helpers.h"
#include "qebdb/stream.h"

namespace kiv::qebdb {
namespace {

using namespace testutil;

// Zero padding makes byte order equal numeric order, and lets the tests pick blocks of keys by
// prefix.
std::string Key(int i) {
  char b[16];
  std::snprintf(b, sizeof(b), "k%06d", i);
  return b;
}

// Many level-0 tables: small memtables, many keys.
std::unique_ptr<DB> ManyTables(const TempDir& dir, int keys) {
  auto db = MustOpen(StoreOptions(dir.path()));
  // The step is inside the transaction, which writes up to 100 keys and advances i itself: 20000
  // keys take 200 commits.
  for (int i = 0; i < keys;) {
    auto r = db->Update([&](Txn& txn) -> Result<void> {
      for (int j = 0; j < 100 && i < keys; ++j, ++i) {
        if (auto s = txn.Set(S(Key(i)), S(std::string(40, 'v'))); !s) return s;
      }
      return {};
    });
    EXPECT_TRUE(r);
  }
  return db;
}

// Every exported key with the number of times it came.
struct Collector {
  std::mutex mu;
  // Counts records, not batches, so a key exported with two versions would show 2.
  std::map<std::string, int> keys;
  std::atomic<int> sends{0};

  // The callback keeps a pointer to this collector, which must therefore outlive the run.
  Stream::SendFn send() {
    return [this](BatchBuffer& buf) -> Result<void> {
      ++sends;
      pb::KVList list;
      if (auto r = BufferToKVList(buf, list); !r) return r;
      std::lock_guard l(mu);
      for (const pb::KV& kv : list.Kv) {
        EXPECT_NE(kv.StreamId, 0u);
        ++keys[Str(kv.Key)];
      }
      return {};
    };
  }
};

TEST(Ranges, CoverTheKeySpaceInOrder) {
  TempDir dir;
  auto db = ManyTables(dir, 20000);
  for (int n : {1, 4, 64}) {
    SCOPED_TRACE(n);
    const std::vector<keyRange> ranges = db->Ranges({}, n);
    ASSERT_FALSE(ranges.empty());
    EXPECT_TRUE(ranges.front().left.empty());
    EXPECT_TRUE(ranges.back().right.empty());
    // Each range starts exactly where the one before it ends, so no key falls between two ranges
    // or into both.
    for (size_t i = 1; i < ranges.size(); ++i) EXPECT_EQ(ranges[i].left, ranges[i - 1].right);
    if (n == 1) {
      EXPECT_EQ(ranges.size(), 1u);
    }
    if (n == 64) {
      EXPECT_GT(ranges.size(), 8u);
    }
  }
}

TEST(Ranges, MemtableSamples) {
  Options o = MemoryOptions();
  // Room for all 25,000 keys in one memtable, so that the ranges come from its samples and not
  // from tables.
  o.MemTableSize = 16 << 20;
  auto db = MustOpen(o);
  ASSERT_TRUE(db->Update([&](Txn& txn) -> Result<void> {
    for (int i = 0; i < 25000; ++i) {
      if (auto r = txn.Set(S(Key(i)), S("v")); !r) return r;
    }
    return {};
  }));
  // One memtable of 25,000 keys and a commit marker: samples at nodes 0,
  // 10,000 and 20,000, so four ranges, none sized.
  const auto ranges = db->Ranges({}, 8);
  ASSERT_EQ(ranges.size(), 4u);
  for (const keyRange& r : ranges) EXPECT_EQ(r.size, 0);
  // A prefix that matches nothing still yields one range, which the non-empty assertion in
  // produceRanges relies on.
  EXPECT_EQ(db->Ranges(S("nothing"), 8).size(), 1u);
}

TEST(Stream, EveryKeyExactlyOnce) {
  TempDir dir;
  auto db = ManyTables(dir, 20000);
  ASSERT_TRUE(Put(*db, "k000100", "newer"));  // a second version of one key
  struct Case {
    std::string prefix;
    int workers;
    // The counts follow from the six-digit keys: "k01" leaves four free digits, so 10000 keys,
    // "k0005" leaves two, so 100, and "x" matches none. The second version of k000100 must not add
    // to any count.
    size_t want;
  } cases[] = {{"", 8, 20000}, {"", 1, 20000}, {"k01", 16, 10000}, {"k0005", 3, 100}, {"x", 4, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix + "/" + std::to_string(c.workers));
    auto s = db->NewStream();
    s->NumGo = c.workers;
    s->Prefix.assign(c.prefix.begin(), c.prefix.end());
    std::mutex mu;
    std::map<std::string, int> converted;
    // Conversions are counted apart from deliveries, so a key walked by two producers shows up
    // here as well as in the collector.
    s->KeyToList = [&](std::span<const uint8_t> key, Iterator& itr) {
      {
        std::lock_guard l(mu);
        ++converted[Str(key)];
      }
      return s->ToList(key, itr);
    };
    Collector col;
    s->Send = col.send();
    ASSERT_TRUE(s->Orchestrate(sync::Context::Background()));
    EXPECT_EQ(col.keys.size(), c.want);
    EXPECT_EQ(converted.size(), c.want);
    for (const auto& [k, n] : col.keys) ASSERT_EQ(n, 1) << k;
    for (const auto& [k, n] : converted) ASSERT_EQ(n, 1) << k;
    for (const auto& [k, n] : col.keys) ASSERT_TRUE(k.starts_with(c.prefix)) << k;
  }
}

TEST(Stream, ReadsOneSnapshot) {
  TempDir dir;
  auto db = ManyTables(dir, 5000);
  auto s = db->NewStream();
  s->NumGo = 8;
  // The writes run inside the first conversion, when the read timestamp has already been taken.
  // Other producers wait in call_once until the writes are committed, so every conversion happens
  // after them.
  std::once_flag once;
  s->KeyToList = [&](std::span<const uint8_t> key, Iterator& itr) {
    // Writes made once the export runs are not part of it, whichever
    // producer meets them.
    std::call_once(once, [&] {
      for (int i = 0; i < 5000; i += 50) {
        EXPECT_TRUE(db->Update([&](Txn& txn) -> Result<void> {
          if (auto r = txn.Set(S(Key(i)), S("changed")); !r) return r;
          // The new key sorts directly after Key(i), inside the key space being walked, so only
          // its later commit timestamp keeps it out of the export.
          return txn.Set(S(Key(i) + "-new"), S("new"));
        }));
      }
    });
    return s->ToList(key, itr);
  };
  std::mutex mu;
  std::map<std::string, std::string> got;
  s->Send = [&](BatchBuffer& buf) -> Result<void> {
    pb::KVList list;
    if (auto r = BufferToKVList(buf, list); !r) return r;
    std::lock_guard l(mu);
    for (const pb::KV& kv : list.Kv) got[Str(kv.Key)] = Str(kv.Value);
    return {};
  };
  ASSERT_TRUE(s->Orchestrate(sync::Context::Background()));
  // The count shows that none of the 100 added keys came through, and the values below that none
  // of the 100 overwrites did.
  ASSERT_EQ(got.size(), 5000u);
  for (const auto& [k, v] : got) ASSERT_EQ(v, std::string(40, 'v')) << k;
}

TEST(Stream, ConcurrentCommitsAreSeenWholeOrNotAtAll) {
  TempDir dir;
  auto db = ManyTables(dir, 20000);
  // Each commit sets one generation on keys spread over every range.
  std::vector<std::string> spread;
  // 50 keys, 400 apart, so that different producers are likely to read parts of the same commit.
  for (int i = 0; i < 20000; i += 400) spread.push_back(Key(i) + "-gen");
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int gen = 0; !stop.load(); ++gen) {
      EXPECT_TRUE(db->Update([&](Txn& txn) -> Result<void> {
        for (const std::string& k : spread) {
          if (auto r = txn.Set(S(k), S(std::to_string(gen))); !r) return r;
        }
        return {};
      }));
    }
  });
  for (int run = 0; run < 3; ++run) {
    auto s = db->NewStream();
    s->NumGo = 16;
    std::mutex mu;
    std::map<std::string, std::string> got;
    s->Send = [&](BatchBuffer& buf) -> Result<void> {
      pb::KVList list;
      if (auto r = BufferToKVList(buf, list); !r) return r;
      std::lock_guard l(mu);
      for (const pb::KV& kv : list.Kv) {
        if (Str(kv.Key).ends_with("-gen")) got[Str(kv.Key)] = Str(kv.Value);
      }
      return {};
    };
    ASSERT_TRUE(s->Orchestrate(sync::Context::Background()));
    std::set<std::string> gens;
    for (const auto& [k, v] : got) gens.insert(v);
    // Two generations in one export would mean that producers read at different timestamps. None
    // at all is allowed, since a run may start before the writer's first commit.
    EXPECT_LE(gens.size(), 1u);
    EXPECT_TRUE(got.empty() || got.size() == spread.size());
  }
  stop = true;
  writer.join();
}

TEST(Stream, ChooseKeySkips) {
  auto db = MustOpen(MemoryOptions());
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(Put(*db, Key(i), "v"));
  auto s = db->NewStream();
  // Looks at the last digit only; of the keys 0 to 49, 25 end in an even one.
  s->ChooseKey = [](const Item& item) { return (item.Key().back() - '0') % 2 == 0; };
  Collector col;
  s->Send = col.send();
  ASSERT_TRUE(s->Orchestrate(sync::Context::Background()));
  EXPECT_EQ(col.keys.size(), 25u);
  for (const auto& [k, n] : col.keys) EXPECT_EQ((k.back() - '0') % 2, 0) << k;
}

TEST(Stream, SendFailureStopsTheRun) {
  TempDir dir;
  auto db = ManyTables(dir, 20000);
  static constexpr Sentinel errSend{"send failed"};
  auto s = db->NewStream();
  s->NumGo = 4;
  std::atomic<int> sends{0};
  s->Send = [&](BatchBuffer&) -> Result<void> {
    ++sends;
    return Fail(errSend);
  };
  auto r = s->Orchestrate(sync::Context::Background());
  ASSERT_FALSE(r);
  // Both errors are possible: the failed Send cancels the context, and a producer that notices
  // this records the cancellation, which Orchestrate returns ahead of the sender's error. If the
  // producers had already finished, the sender's own error comes back.
  EXPECT_TRUE(Is(r.error(), errSend) || Is(r.error(), sync::ErrCanceled)) << r.error().message();
  // The sender returns at the first failure, so batches still queued are dropped without another
  // call.
  EXPECT_EQ(sends.load(), 1);
}

TEST(Stream, CancelledContextEndsTheRun) {
  auto db = MustOpen(MemoryOptions());
  ASSERT_TRUE(Put(*db, "a", "1"));
  const sync::Context ctx = sync::Context::WithCancel(sync::Context::Background());
  // Cancelled before the run, so the context that Orchestrate derives from it has ended from the
  // start.
  ctx.Cancel();
  auto s = db->NewStream();
  Collector col;
  s->Send = col.send();
  auto r = s->Orchestrate(ctx);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), sync::ErrCanceled)) << r.error().message();
}

TEST(Stream, ThreadIdConversionAndFinishThread) {
  TempDir dir;
  auto db = ManyTables(dir, 3000);
  auto s = db->NewStream();
  s->NumGo = 4;
  s->UseKeyToListWithThreadId = true;
  std::atomic<int> badThread{0};
  s->KeyToListWithThreadId = [&](std::span<const uint8_t> key, Iterator& itr, int t) {
    // Thread ids run from 0 to NumGo - 1, and the iterator must carry the id that the converter is
    // given.
    if (t < 0 || t >= 4 || itr.ThreadId != t) ++badThread;
    return s->ToList(key, itr);
  };
  std::atomic<int> finished{0};
  s->FinishThread = [&](int t) -> Result<pb::KVList> {
    pb::KVList list;
    // The running number makes each name unique, so every call adds a key of its own to the
    // collector and the two totals can be compared.
    list.Kv.push_back(MakeKV("finish-" + std::to_string(t) + "-" + std::to_string(finished++), "", 1));
    return list;
  };
  Collector col;
  s->Send = col.send();
  ASSERT_TRUE(s->Orchestrate(sync::Context::Background()));
  EXPECT_EQ(badThread.load(), 0);
  size_t finishes = 0;
  for (const auto& [k, n] : col.keys) finishes += k.starts_with("finish-");
  EXPECT_EQ(finishes, static_cast<size_t>(finished.load()));
  EXPECT_GE(finishes, 1u);  // one per range walked
  EXPECT_EQ(col.keys.size() - finishes, 3000u);
}

TEST(Stream, ConversionErrorLeavesTheKeyOut) {
  auto db = MustOpen(MemoryOptions());
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(Put(*db, Key(i), "v"));
  auto s = db->NewStream();
  s->KeyToList = [&](std::span<const uint8_t> key, Iterator& itr) -> Result<pb::KVList> {
    // The failure costs one key out of ten and is not reported by Orchestrate, which still
    // succeeds.
    if (Str(key) == Key(3)) return Fail(Errorf("no"));
    return s->ToList(key, itr);
  };
  Collector col;
  s->Send = col.send();
  ASSERT_TRUE(s->Orchestrate(sync::Context::Background()));
  EXPECT_EQ(col.keys.size(), 9u);
  EXPECT_FALSE(col.keys.contains(Key(3)));
}

TEST(BatchBuffer, SlicesRoundTrip) {
  // b starts without room, so appending y has to grow it.
  BatchBuffer a(16, "test"), b(0, "test");
  const pb::KV x = MakeKV("x", "1", 1), y = MakeKV(std::string(100, 'y'), std::string(5000, '2'), 2);
  KVToBuffer(x, a);
  KVToBuffer(y, b);
  a.Write(b);
  // Beyond the two encodings, the two slices add 8 bytes in all. Write keeps the slice boundaries,
  // so the merged buffer decodes as two records in order.
  EXPECT_EQ(a.Len(), x.Size() + y.Size() + 8);
  pb::KVList list;
  ASSERT_TRUE(BufferToKVList(a, list));
  ASSERT_EQ(list.Kv.size(), 2u);
  EXPECT_EQ(list.Kv[0], x);
  EXPECT_EQ(list.Kv[1], y);
  a.Release();
  EXPECT_EQ(a.Len(), 0u);
}

}  // namespace
}  // namespace kiv::qebdb
