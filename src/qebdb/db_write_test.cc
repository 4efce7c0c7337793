// The write pipeline under many writers: the writers write the queue
// themselves, one at a time, and their owners may put their own entries
// into the memtable. Whatever the interleaving, every accepted commit is
// written once and answered, readers see the commits of every timestamp up
// to theirs and nothing of a later one, the change feed gets the commits in
// timestamp order, and a close racing the commits leaves no writer
// waiting.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "qebdb/db.h"
#include "qebdb/db_test_helpers.h"
#include "qebdb/sync/context.h"
#include "qebdb/sync/event.h"

namespace kiv::qebdb {
namespace {

using namespace testutil;
using namespace std::chrono_literals;

std::string KeyOf(int writer, int i) { return "w" + std::to_string(writer) + "-" + std::to_string(i); }

// Small values stay in the memtable, large ones (at or above the 256-byte
// threshold) go to the value log.
std::string ValueOf(int writer, int i) {
  const std::string v = KeyOf(writer, i) + ":";
  return i % 3 == 0 ? v + std::string(300, 'L') : v + "small";
}

// Polls cond until it holds or a generous deadline passes.
bool WaitFor(const std::function<bool()>& cond) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

struct Mode {
  const char* name;
  bool sync;
  int writers;
  int commits;  // per writer
};

class ManyWriters : public testing::TestWithParam<Mode> {};

// Every commit writes one key of its own, so a read at timestamp R must see
// exactly the versions 1 to R: a gap is a commit seen before an earlier one,
// a missing top a commit not seen after its timestamp was waited for.
TEST_P(ManyWriters, CommitsAreWrittenOnceAndSeenInTimestampOrder) {
  const Mode m = GetParam();
  TempDir dir;
  Options o = StoreOptions(dir.path());
  o.SyncWrites = m.sync;  // 64 KiB memtables: many rotations under the writers
  auto db = MustOpen(o);
  ASSERT_TRUE(db);

  // The feed: every record, in delivery order.
  FeedRecorder recorder(*db);

  std::atomic<int> running{m.writers};
  std::vector<std::thread> writers;
  for (int w = 0; w < m.writers; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < m.commits; ++i) {
        auto r = Put(*db, KeyOf(w, i), ValueOf(w, i));
        ASSERT_TRUE(r) << r.error().message();
      }
      --running;
    });
  }

  // Readers, while the writers run: every version from 1 to the read
  // timestamp, and none above it.
  std::atomic<int> reads{0}, badReads{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 2; ++t) {
    readers.emplace_back([&] {
      while (running.load() > 0) {
        std::vector<uint64_t> versions;
        uint64_t readTs = 0;
        auto r = db->View([&](Txn& txn) -> Result<void> {
          IteratorOptions io = DefaultIteratorOptions();
          io.PrefetchValues = false;
          auto it = txn.NewIterator(io);
          readTs = txn.ReadTs();
          for (it->Rewind(); it->Valid(); it->Next()) versions.push_back(it->Item()->Version());
          Result<void> err = it->Err();
          it->Close();
          return err;
        });
        ASSERT_TRUE(r) << r.error().message();
        std::sort(versions.begin(), versions.end());
        bool ok = versions.size() == readTs;
        for (size_t i = 0; ok && i < versions.size(); ++i) ok = versions[i] == i + 1;
        if (!ok) ++badReads;
        ++reads;
      }
    });
  }
  for (auto& t : writers) t.join();
  for (auto& t : readers) t.join();
  EXPECT_EQ(badReads.load(), 0) << "of " << reads.load() << " reads";

  const size_t total = static_cast<size_t>(m.writers) * static_cast<size_t>(m.commits);
  std::map<std::string, std::string> got = Contents(*db);
  ASSERT_EQ(got.size(), total);
  for (int w = 0; w < m.writers; ++w) {
    for (int i = 0; i < m.commits; ++i) EXPECT_EQ(got[KeyOf(w, i)], ValueOf(w, i)) << KeyOf(w, i);
  }

  // Each commit's records (its key, then its marker) come together, and
  // the commits in timestamp order, each once.
  ASSERT_TRUE(recorder.WaitForCount(2 * total));
  const std::vector<pb::KV> feed = recorder.Stop();
  ASSERT_EQ(feed.size(), 2 * total);
  for (size_t i = 0; i < feed.size(); i += 2) {
    EXPECT_EQ(feed[i].Version, i / 2 + 1) << i;
    EXPECT_EQ(feed[i + 1].Version, i / 2 + 1) << i;
    EXPECT_EQ(Str(feed[i + 1].Key), txnKey) << i;
  }
  ASSERT_TRUE(db->Close());
}

// A close while every writer commits as fast as it can: the writers all
// return (none is left waiting for a request nobody writes), each commit
// either succeeded and is in the store after reopening, or was refused and
// is not.
TEST_P(ManyWriters, CloseRacingCommitsAnswersEveryRequest) {
  const Mode m = GetParam();
  TempDir dir;
  Options o = StoreOptions(dir.path());
  o.SyncWrites = m.sync;
  auto db = MustOpen(o);
  ASSERT_TRUE(db);

  std::atomic<int> acked{0};
  std::vector<int> committed(static_cast<size_t>(m.writers), 0);
  std::vector<std::thread> writers;
  for (int w = 0; w < m.writers; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0;; ++i) {
        auto r = Put(*db, KeyOf(w, i), ValueOf(w, i));
        if (!r) {
          EXPECT_TRUE(Is(r.error(), ErrBlockedWrites) || Is(r.error(), ErrDBClosed)) << r.error().message();
          return;
        }
        committed[static_cast<size_t>(w)] = i + 1;
        ++acked;
      }
    });
  }
  ASSERT_TRUE(WaitFor([&] { return acked.load() >= m.writers * 20; }));
  ASSERT_TRUE(db->Close());
  for (auto& t : writers) t.join();

  db = MustOpen(o);
  ASSERT_TRUE(db);
  std::map<std::string, std::string> got = Contents(*db);
  size_t total = 0;
  for (int w = 0; w < m.writers; ++w) {
    const int n = committed[static_cast<size_t>(w)];
    total += static_cast<size_t>(n);
    for (int i = 0; i < n; ++i) EXPECT_EQ(got[KeyOf(w, i)], ValueOf(w, i)) << KeyOf(w, i);
  }
  EXPECT_EQ(got.size(), total);
  ASSERT_TRUE(db->Close());
}

// Flush writes the active memtable out between two writes, while others
// commit: it returns once every memtable is a table, and nothing written
// before or beside it is lost.
TEST(Writes, FlushWritesTheMemtablesOut) {
  TempDir dir;
  auto db = MustOpen(StoreOptions(dir.path()));
  ASSERT_TRUE(db);
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(Put(*db, KeyOf(0, i), ValueOf(0, i)));
  std::atomic<bool> stop{false};
  std::atomic<int> beside{0};
  std::thread writer([&] {
    for (int i = 0; !stop.load(); ++i) {
      ASSERT_TRUE(Put(*db, KeyOf(1, i), ValueOf(1, i)));
      beside = i + 1;
    }
  });
  ASSERT_TRUE(WaitFor([&] { return beside.load() >= 10; }));
  ASSERT_TRUE(db->Flush());
  stop = true;
  writer.join();
  EXPECT_GE(db->lc()->level(0).numTables(), 1u);
  std::map<std::string, std::string> got = Contents(*db);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(got[KeyOf(0, i)], ValueOf(0, i));
  for (int i = 0; i < beside.load(); ++i) EXPECT_EQ(got[KeyOf(1, i)], ValueOf(1, i));
  ASSERT_TRUE(db->Close());
  EXPECT_TRUE(Is(db->Flush().error(), ErrDBClosed));
}

INSTANTIATE_TEST_SUITE_P(Writes, ManyWriters,
                         testing::Values(Mode{"Unsynced", false, 8, 400}, Mode{"Synced", true, 8, 60},
                                         Mode{"TwoUnsynced", false, 2, 1000}),
                         [](const testing::TestParamInfo<Mode>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace kiv::qebdb
