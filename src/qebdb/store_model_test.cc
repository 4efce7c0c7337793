// The whole store against a std::map: random puts, overwrites, deletions
// and expiries through transactions, with memtables and tables so small
// that flushes and compactions run all the time; reopened in between, and
// reopened after the writing process was killed; and with snapshots held
// while value-log garbage collection and compactions run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stop_token>
#include <cstdlib>
#include <string>
#include <thread>

#include "qebdb/db_test_helpers.h"
#include "qebdb/y/rand.h"

namespace kiv::qebdb {
namespace {

using namespace testutil;
using Model = std::map<std::string, std::string>;

constexpr uint64_t kKeys = 1000;
constexpr uint64_t kFarAhead = 4000000000;  // an expiry in 2096

Options ModelOptions(const std::string& dir) {
  Options o = StoreOptions(dir);
  // Levels of a few KiB, so that data spreads over several of them and
  // deletions meet older versions outside the compaction that drops them.
  o.Compression = 0;
  o.MemTableSize = 8 << 10;
  o.BaseTableSize = 1 << 10;
  o.BaseLevelSize = 2 << 10;
  o.LevelSizeMultiplier = 2;
  o.TableSizeMultiplier = 1;
  o.MaxLevels = 5;
  o.BlockSize = 512;
  o.NumLevelZeroTables = 2;
  o.NumLevelZeroTablesStall = 24;
  o.NumCompactors = 3;
  o.ValueThreshold = 100;  // longer values go to the value log
  o.CompactL0OnClose = true;
  return o;
}

// One write of a transaction.
struct Op {
  enum Kind { Put, Delete, Expired, ExpiresLater, DiscardEarlier } kind;
  std::string key, value;
};

// The writes of transaction number n, the same in every process.
std::vector<Op> TxnOps(uint64_t seed, uint64_t n) {
  y::Rand rnd(seed * 1000003 + n);
  std::vector<Op> ops(1 + rnd.Uint64n(4));
  for (Op& op : ops) {
    const uint64_t r = rnd.Uint64n(100);
    op.kind = r < 60 ? Op::Put : r < 80 ? Op::Delete : r < 88 ? Op::Expired : r < 94 ? Op::ExpiresLater
                                                                                    : Op::DiscardEarlier;
    op.key = fmt::format("key{:05d}", rnd.Uint64n(kKeys));
    op.value = fmt::format("{}@{}:", op.key, n) + std::string(rnd.Uint64n(200), 'v');
  }
  return ops;
}

void Apply(Model& m, const std::vector<Op>& ops) {
  for (const Op& op : ops) {
    if (op.kind == Op::Delete || op.kind == Op::Expired) {
      m.erase(op.key);
    } else {
      m[op.key] = op.value;
    }
  }
}

Result<void> Commit(DB& db, const std::vector<Op>& ops) {
  return db.Update([&](Txn& txn) -> Result<void> {
    for (const Op& op : ops) {
      if (op.kind == Op::Delete) {
        if (auto r = txn.Delete(S(op.key)); !r) return r;
        continue;
      }
      Entry e = NewEntry(S(op.key), S(op.value));
      if (op.kind == Op::Expired) e.ExpiresAt = 1;
      if (op.kind == Op::ExpiresLater) e.ExpiresAt = kFarAhead;
      if (op.kind == Op::DiscardEarlier) e.WithDiscard();
      if (auto r = txn.SetEntry(std::move(e)); !r) return r;
    }
    return {};
  });
}

// Keys of the model whose value in the store differs, or that one side
// lacks.
std::vector<std::string> Differences(const Model& want, const Model& got) {
  std::vector<std::string> out;
  for (const auto& [k, v] : want) {
    auto it = got.find(k);
    if (it == got.end() || it->second != v) out.push_back(k);
  }
  for (const auto& [k, v] : got) {
    if (!want.contains(k)) out.push_back(k);
  }
  return out;
}

bool CompactedBelowLevelZero(DB& db) {
  for (const LevelInfo& l : db.lc()->getLevelInfo()) {
    if (l.Level > 0 && l.NumTables > 0) return true;
  }
  return false;
}

// The compactors have moved tables out of level 0 (they start after a
// random delay of up to a second); false after 20 s.
bool WaitForCompaction(DB& db) {
  for (int i = 0; i < 2000; ++i) {
    if (CompactedBelowLevelZero(db)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class StoreModel : public ::testing::Test {
 protected:
  // Commits transactions [from, to) into the store and the model, and
  // now and then reads random keys back while compactions run.
  void Run(DB& db, uint64_t from, uint64_t to) {
    y::Rand rnd(from);
    for (uint64_t n = from; n < to; ++n) {
      const std::vector<Op> ops = TxnOps(seed_, n);
      ASSERT_TRUE(Commit(db, ops)) << n;
      Apply(model_, ops);
      if (n % 50 == 0) {
        const std::string k = fmt::format("key{:05d}", rnd.Uint64n(kKeys));
        auto it = model_.find(k);
        EXPECT_EQ(GetText(db, k), it == model_.end() ? std::string(ErrKeyNotFound.text()) : it->second) << k;
      }
    }
  }

  const uint64_t seed_ = 20;
  Model model_;
};

TEST_F(StoreModel, RandomWritesWithReopens) {
  TempDir dir;
  const Options o = ModelOptions(dir.path());
  uint64_t n = 0;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    auto db = MustOpen(o);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(Differences(model_, Contents(*db)), std::vector<std::string>{});
    Run(*db, n, n + 1000);
    n += 1000;
    EXPECT_TRUE(WaitForCompaction(*db));
    EXPECT_EQ(Differences(model_, Contents(*db)), std::vector<std::string>{});
    ASSERT_TRUE(db->Close());
  }
  auto db = MustOpen(o);
  ASSERT_TRUE(db->Flatten(2));
  EXPECT_EQ(Differences(model_, Contents(*db)), std::vector<std::string>{});
}

// Every visible key and value of a snapshot.
Model SnapshotContents(Txn& txn) {
  Model out;
  auto it = txn.NewIterator(DefaultIteratorOptions());
  for (it->Rewind(); it->Valid(); it->Next()) {
    auto v = it->Item()->ValueCopy();
    EXPECT_TRUE(v) << v.error().message();
    if (v) out[Str(it->Item()->Key())] = Str(*v);
  }
  EXPECT_TRUE(it->Err());
  it->Close();
  return out;
}

// Snapshots are taken and let go at random while transactions commit,
// value-log files are collected (also on a task of their own, beside the
// writes), and compactions are asked for. Each snapshot always reads the
// store as it was when it was taken; the store as of now is checked after
// each round and after a reopen.
TEST_F(StoreModel, SnapshotsAcrossGCAndCompaction) {
  TempDir dir;
  Options o = ModelOptions(dir.path());
  o.ValueLogMaxEntries = 50;  // many sealed value-log files to collect
  struct Snapshot {
    std::unique_ptr<Txn> txn;
    Model model;
  };
  y::Rand rnd(7);
  uint64_t n = 0;
  int collected = 0;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    auto db = MustOpen(o);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(Differences(model_, Contents(*db)), std::vector<std::string>{});
    std::atomic<int> gcRuns{0};
    // Stopped and joined on every way out, a failed assertion included.
    std::jthread gc([&](std::stop_token stop) {
      while (!stop.stop_requested()) {
        auto r = db->RunValueLogGC(0.2);
        if (r) {
          ++gcRuns;
          continue;
        }
        EXPECT_TRUE(Is(r.error(), ErrNoRewrite) || Is(r.error(), ErrRejected)) << r.error().message();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    std::vector<Snapshot> snaps;
    const auto check = [&](Snapshot& s, bool whole) {
      if (whole) {
        EXPECT_EQ(Differences(s.model, SnapshotContents(*s.txn)), std::vector<std::string>{});
        return;
      }
      for (int i = 0; i < 20; ++i) {
        const std::string k = fmt::format("key{:05d}", rnd.Uint64n(kKeys));
        auto item = s.txn->Get(S(k));
        auto it = s.model.find(k);
        if (it == s.model.end()) {
          EXPECT_TRUE(!item && Is(item.error(), ErrKeyNotFound)) << k;
          continue;
        }
        ASSERT_TRUE(item) << k << ": " << item.error().message();
        auto v = item->ValueCopy();
        ASSERT_TRUE(v) << k << ": " << v.error().message();
        EXPECT_EQ(Str(*v), it->second) << k;
      }
    };
    for (int step = 0; step < 1500; ++step) {
      const uint64_t r = rnd.Uint64n(100);
      if (r < 75) {
        const std::vector<Op> ops = TxnOps(seed_, n++);
        ASSERT_TRUE(Commit(*db, ops));
        Apply(model_, ops);
      } else if (r < 80) {
        if (snaps.size() < 4) snaps.push_back({db->NewTransaction(false), model_});
      } else if (r < 87) {
        if (snaps.empty()) continue;
        const size_t i = rnd.Uint64n(snaps.size());
        check(snaps[i], rnd.Uint64n(3) == 0);
        if (rnd.Uint64n(2) == 0) {
          check(snaps[i], true);
          snaps[i].txn->Discard();
          snaps.erase(snaps.begin() + static_cast<std::ptrdiff_t>(i));
        }
      } else if (r < 93) {
        for (int i = 0; i < 10; ++i) {
          auto g = db->RunValueLogGC(0.2);
          if (!g) break;
          ++collected;
        }
      } else if (r < 98) {
        ASSERT_TRUE(db->CompactRange({}, {}));
      } else {
        ASSERT_TRUE(db->Flatten(2));
      }
    }
    gc.request_stop();
    gc.join();
    collected += gcRuns.load();
    for (Snapshot& s : snaps) {
      check(s, true);
      s.txn->Discard();
    }
    snaps.clear();
    ASSERT_TRUE(db->CompactRange({}, {}));
    EXPECT_EQ(Differences(model_, Contents(*db)), std::vector<std::string>{});
    ASSERT_TRUE(db->Close());
  }
  auto db = MustOpen(o);
  EXPECT_EQ(Differences(model_, Contents(*db)), std::vector<std::string>{});
  ASSERT_TRUE(db->Flatten(2));
  for (int i = 0; i < 100 && db->RunValueLogGC(0.2); ++i) ++collected;
  EXPECT_EQ(Differences(model_, Contents(*db)), std::vector<std::string>{});
  ASSERT_TRUE(db->Close());
  db = MustOpen(o);
  EXPECT_EQ(Differences(model_, Contents(*db)), std::vector<std::string>{});
  // The collections ran.
  EXPECT_GT(collected, 0);
}

// The writer: commits transactions from 0 on and reports the number of
// each on fd, until it is killed.
[[noreturn]] void WriteUntilKilled(const Options& o, uint64_t seed, int fd) {
  auto db = Open(o);
  if (!db) _exit(2);
  for (uint64_t n = 0;; ++n) {
    if (!Commit(**db, TxnOps(seed, n))) _exit(3);
    if (write(fd, &n, sizeof n) != sizeof n) _exit(4);
  }
}

constexpr const char* kWriterEnv = "KIV_STORE_MODEL_WRITER";

// A writer process (this test program again, started afresh so that it
// begins without the threads of this one) reports each commit on a pipe
// until it is killed; the store then holds every reported commit and at
// most the one that was under way.
TEST_F(StoreModel, KilledWriter) {
  if (const char* env = getenv(kWriterEnv)) {
    const std::string arg(env);
    const size_t colon = arg.find(':');
    WriteUntilKilled(ModelOptions(arg.substr(colon + 1)), seed_, std::stoi(arg.substr(0, colon)));
  }
  TempDir dir;
  const Options o = ModelOptions(dir.path());
  constexpr uint64_t kBeforeKill = 800;

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    const std::string env = fmt::format("{}={}:{}", kWriterEnv, fds[1], dir.path());
    putenv(const_cast<char*>(env.c_str()));
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execl("/proc/self/exe", "writer", "--gtest_filter=StoreModel.KilledWriter", static_cast<char*>(nullptr));
    _exit(5);
  }
  close(fds[1]);
  uint64_t acked = 0, got = 0;
  bool any = false;
  while (read(fds[0], &got, sizeof got) == static_cast<ssize_t>(sizeof got)) {
    acked = got;
    any = true;
    if (acked + 1 >= kBeforeKill) break;
  }
  kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  while (read(fds[0], &got, sizeof got) == static_cast<ssize_t>(sizeof got)) acked = got;
  close(fds[0]);
  ASSERT_TRUE(any) << "the writer failed with status " << WEXITSTATUS(status);
  ASSERT_TRUE(WIFSIGNALED(status));

  for (uint64_t n = 0; n <= acked; ++n) Apply(model_, TxnOps(seed_, n));
  Model withNext = model_;
  Apply(withNext, TxnOps(seed_, acked + 1));

  auto db = MustOpen(o);
  ASSERT_NE(db, nullptr);
  const Model after = Contents(*db);
  if (after == withNext) model_ = withNext;
  EXPECT_EQ(Differences(model_, after), std::vector<std::string>{});

  // And it goes on as a store.
  Run(*db, acked + 2, acked + 502);
  ASSERT_TRUE(db->Close());
  db = MustOpen(o);
  EXPECT_EQ(Differences(model_, Contents(*db)), std::vector<std::string>{});
  EXPECT_TRUE(CompactedBelowLevelZero(*db));
}

}  // namespace
}  // namespace kiv::qebdb
