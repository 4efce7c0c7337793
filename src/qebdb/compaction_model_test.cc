// Compactions in random legal orders, and concurrent compactors, checked
// against a model of every key's versions.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <thread>

#include "qebdb/compaction_test_helpers.h"
#include "qebdb/errors.h"
#include "qebdb/levels.h"
#include "qebdb/mmap/mmap.h"
#include "qebdb/y/rand.h"

namespace kiv::qebdb {
namespace {

using namespace testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

enum class Kind { Put, Delete, Expired, PutExpiringLater, PutDiscardEarlier };

struct Op {
  uint64_t version;
  Kind kind;
  std::string value;
};

// Every version written, by key.
class Model {
 public:
  void add(const std::string& key, Op op) { keys_[key].push_back(std::move(op)); }
  // What a reader at `at` must see.
  std::optional<std::string> visible(const std::string& key, uint64_t at) const {
    auto it = keys_.find(key);
    if (it == keys_.end()) return std::nullopt;
    const Op* best = nullptr;
    for (const Op& op : it->second) {
      if (op.version <= at && (best == nullptr || op.version > best->version)) best = &op;
    }
    if (best == nullptr || best->kind == Kind::Delete || best->kind == Kind::Expired) return std::nullopt;
    return best->value;
  }
  const std::map<std::string, std::vector<Op>>& keys() const { return keys_; }

 private:
  std::map<std::string, std::vector<Op>> keys_;
};

Entry ToEntry(const std::string& key, const Op& op) {
  switch (op.kind) {
    case Kind::Put:
      return {key, op.version, op.value};
    case Kind::Delete:
      return {key, op.version, "", bitDelete};
    case Kind::Expired:
      return {key, op.version, op.value, 0, 1};
    case Kind::PutExpiringLater:
      return {key, op.version, op.value, 0, 4000000000};
    case Kind::PutDiscardEarlier:
      return {key, op.version, op.value, bitDiscardEarlierVersions};
  }
  return {key};
}

class CompactionModel : public StoreDir {
 protected:
  void SetUp() override {
    StoreDir::SetUp();
    opt_.Compression = 1;
    opt_.MemTableSize = 2048;  // level-0 tables below 4 KiB merge within level 0
    opt_.BaseTableSize = 1024;
    opt_.BaseLevelSize = 2048;
    opt_.LevelSizeMultiplier = 2;
    opt_.MaxLevels = 5;
    opt_.NumLevelZeroTables = 3;
    opt_.NumLevelZeroTablesStall = 10;
  }

  std::string KeyName(uint64_t i) const { return fmt::format("key{:03d}", i); }

  // One flushed memtable of n random operations on keys [lo, hi), with
  // increasing versions, added to level 0.
  void Flush(levelsController& lc, y::Rand& rnd, int n, uint64_t lo, uint64_t hi) {
    std::vector<Entry> entries;
    for (int i = 0; i < n; ++i) {
      const std::string key = KeyName(lo + rnd.Uint64n(hi - lo));
      const uint64_t r = rnd.Uint64n(100);
      const Kind kind = r < 55   ? Kind::Put
                        : r < 75 ? Kind::Delete
                        : r < 85 ? Kind::Expired
                        : r < 92 ? Kind::PutExpiringLater
                                 : Kind::PutDiscardEarlier;
      ++version_;
      entries.push_back(ToEntry(key, Op{version_, kind, fmt::format("{}-{}", key, version_)}));
    }
    WriteTableNow(lc, std::move(entries));
  }

  // A flushed table of these entries, added to level 0.
  void WriteTableNow(levelsController& lc, std::vector<Entry> entries) {
    {
      std::lock_guard l(modelMu_);
      for (const Entry& e : entries) {
        if (e.meta & bitDelete) {
          model_.add(e.key, {e.version, Kind::Delete, ""});
        } else if (e.expiresAt == 1) {
          model_.add(e.key, {e.version, Kind::Expired, e.value});
        } else {
          model_.add(e.key, {e.version, Kind::Put, e.value});
        }
      }
    }
    const uint64_t id = lc.reserveFileID();
    table::Options o = openTableOptions(opt_, caches_, nullptr, static_cast<options::CompressionType>(opt_.Compression));
    auto b = Build(std::move(entries), o);
    auto created = table::CreateTable(TablePath(id), *b);
    b->Close();
    ASSERT_TRUE(created) << created.error().message();
    // Opened again as a minute old, so that level 0 may merge it at once.
    ASSERT_TRUE((*created)->CloseTable(-1));
    SetAge(TablePath(id), 1min);
    auto mf = mmap::OpenMmapFile(TablePath(id), O_RDWR, 0);
    ASSERT_TRUE(mf) << mf.error().message();
    auto t = table::OpenTable(std::move(mf->File), o);
    ASSERT_TRUE(t) << t.error().message();
    ASSERT_TRUE(lc.addLevel0Table(*t));
    ASSERT_TRUE((*t)->DecrRef());
  }

  // The discard timestamp moves up to somewhere behind the newest version.
  void AdvanceDiscardTs(y::Rand& rnd) {
    const uint64_t lag = rnd.Uint64n(60);
    const uint64_t ts = version_ > lag ? version_ - lag : 0;
    if (ts > discardTs_) discardTs_ = ts;
  }

  // Differences between the levels and the model, for readers at or above
  // the discard timestamp.
  int Check(levelsController& lc, y::Rand& rnd) {
    std::lock_guard l(modelMu_);
    const uint64_t d = discardTs_;
    const uint64_t reads[] = {d, d + rnd.Uint64n(version_ - d + 1), version_, version_ + 100};
    int diffs = 0;
    for (uint64_t i = 0; i < kKeys + 5; ++i) {
      const std::string key = KeyName(i);
      for (uint64_t at : reads) {
        const auto want = model_.visible(key, at);
        const auto got = Visible(lc, key, at);
        if (want != got) {
          ++diffs;
          ADD_FAILURE() << key << " at " << at << " (discard ts " << d << "): want " << want.value_or("<none>")
                        << ", got " << got.value_or("<none>");
        }
      }
    }
    return diffs;
  }

  void AgeTables() {
    for (const auto& e : fs::directory_iterator(dir_)) {
      if (e.path().extension() == ".sst") SetAge(e.path().string(), 1min);
    }
  }

  static constexpr uint64_t kKeys = 150;
  std::mutex modelMu_;
  Model model_;
  uint64_t version_ = 0;
};

// Random flushes and compactions in random legal orders (as the compactors
// would pick them, any level at any time, within level 0), reopening the
// levels from the MANIFEST now and then.
TEST_F(CompactionModel, RandomCompactionsMatchTheModel) {
  for (int64_t keep : {1, 2}) {
    SCOPED_TRACE(keep);
    TearDown();
    SetUp();
    model_ = Model();
    version_ = 0;
    discardTs_ = 0;
    opt_.NumVersionsToKeep = keep;
    y::Rand rnd(0x5eed + static_cast<uint64_t>(keep));
    levelsController* lc = &OpenedLevels();
    int diffs = 0, compactions = 0;
    for (int round = 0; round < 300; ++round) {
      Flush(*lc, rnd, 5 + static_cast<int>(rnd.Uint64n(30)), 0, kKeys);
      AdvanceDiscardTs(rnd);
      const int n = static_cast<int>(rnd.Uint64n(4)) + (lc->level(0).numTables() + 2 >= 10 ? 3 : 0);
      for (int i = 0; i < n; ++i) {
        Result<void> r;
        const uint64_t how = rnd.Uint64n(3);
        if (how == 0) {
          // The best candidate, as a compactor would take it.
          auto prios = lc->pickCompactLevels({});
          if (prios.empty()) continue;
          r = lc->doCompact(static_cast<int>(rnd.Uint64n(4)), prios.front());
        } else if (how == 1) {
          const int level = static_cast<int>(rnd.Uint64n(static_cast<uint64_t>(opt_.MaxLevels)));
          r = lc->doCompact(static_cast<int>(rnd.Uint64n(4)),
                            compactionPriority{.level = level, .score = 0, .adjusted = 0, .dropPrefixes = {}, .t = {}});
        } else {
          // Compactor 0 on level 0 while the base level is over target.
          r = lc->doCompact(0, compactionPriority{.level = 0, .score = 1, .adjusted = 0.5, .dropPrefixes = {},
                                                  .t = {}});
        }
        if (r) {
          ++compactions;
        } else {
          ASSERT_TRUE(Is(r.error(), errFillTables)) << r.error().message();
        }
      }
      if (round % 10 == 9) diffs += Check(*lc, rnd);
      if (round % 25 == 24) {
        AgeTables();  // so that level 0 can also merge within itself
        lc = &OpenedLevels();
        ASSERT_TRUE(lc->validate());
        diffs += Check(*lc, rnd);
      }
    }
    diffs += Check(*lc, rnd);
    EXPECT_EQ(diffs, 0);
    EXPECT_GT(compactions, 100);

    // The data went down the levels.
    int deep = 0;
    for (int l = 1; l < opt_.MaxLevels; ++l) deep += static_cast<int>(lc->level(l).numTables());
    EXPECT_GT(deep, 0);
    EXPECT_TRUE(lc->cstatus().tables.empty());
  }
}

// Four compactor tasks work while tables arrive over disjoint and
// overlapping key ranges and a reader checks keys that never change or
// stay deleted.
TEST_F(CompactionModel, ConcurrentCompactors) {
  opt_.NumCompactors = 4;
  levelsController& lc = OpenedLevels();
  y::Rand rnd(42);
  // Written once: keys 200.. 219 stay, 220..239 are deleted at once.
  {
    std::vector<Entry> entries;
    for (uint64_t i = 200; i < 240; ++i) {
      entries.push_back({KeyName(i), 1, "stable"});
      if (i >= 220) entries.push_back({KeyName(i), 2, "", bitDelete});
    }
    version_ = 2;
    WriteTableNow(lc, std::move(entries));
  }

  sync::Closer closer(1);
  lc.startCompact(closer);
  std::atomic<bool> stop{false};
  std::atomic<int> readerDiffs{0};
  std::thread reader([&] {
    while (!stop.load()) {
      for (uint64_t i = 200; i < 240; ++i) {
        const auto got = Visible(lc, KeyName(i), 1000000);
        const auto want = i < 220 ? std::optional<std::string>("stable") : std::nullopt;
        if (got != want) ++readerDiffs;
      }
      std::this_thread::sleep_for(1ms);
    }
  });
  for (int i = 0; i < 60; ++i) {
    // Alternately the lower and the upper half of the keys, and now and
    // then all of them.
    const uint64_t lo = i % 5 == 4 ? 0 : (i % 2) * (kKeys / 2);
    const uint64_t hi = i % 5 == 4 ? kKeys : lo + kKeys / 2;
    Flush(lc, rnd, 30, lo, hi);
    {
      std::lock_guard l(modelMu_);
      AdvanceDiscardTs(rnd);
    }
    std::this_thread::sleep_for(5ms);
  }
  // Bounded wait for the compactors to bring level 0 down.
  for (int i = 0; i < 400 && static_cast<int64_t>(lc.level(0).numTables()) >= opt_.NumLevelZeroTables; ++i) {
    std::this_thread::sleep_for(25ms);
  }
  closer.SignalAndWait();
  stop = true;
  reader.join();
  EXPECT_EQ(readerDiffs.load(), 0);
  EXPECT_LT(static_cast<int64_t>(lc.level(0).numTables()), opt_.NumLevelZeroTables);
  EXPECT_TRUE(lc.validate());
  EXPECT_TRUE(lc.cstatus().tables.empty());
  EXPECT_EQ(Check(lc, rnd), 0);
  // And the same after a reopen.
  levelsController& again = OpenedLevels();
  EXPECT_EQ(Check(again, rnd), 0);
}

// Compactions of one level on several tasks at once: disjoint tables go in
// parallel, overlapping ones are refused until the first is done.
TEST_F(CompactionModel, ParallelCompactionsOfOneLevel) {
  opt_.BaseLevelSize = 1024;  // level 1 far over its target
  for (uint64_t t = 0; t < 12; ++t) {
    std::vector<Entry> entries;
    for (uint64_t i = 0; i < 10; ++i) entries.push_back({KeyName(t * 10 + i), 2, "l1"});
    WriteTable(t + 1, 1, entries);
    if (t % 3 == 0) WriteTable(t + 100, 2, {{KeyName(t * 10 + 5), 1, "l2"}});
  }
  discardTs_ = 10;
  levelsController& lc = OpenedLevels();
  std::atomic<int> done{0};
  std::vector<std::thread> tasks;
  for (int id = 0; id < 4; ++id) {
    tasks.emplace_back([&, id] {
      for (int attempt = 0; attempt < 200 && lc.level(1).numTables() > 0; ++attempt) {
        auto r = lc.doCompact(id, compactionPriority{.level = 1, .score = 0, .adjusted = 0, .dropPrefixes = {},
                                                     .t = {}});
        if (r) {
          ++done;
        } else {
          EXPECT_TRUE(Is(r.error(), errFillTables)) << r.error().message();
        }
      }
    });
  }
  for (auto& t : tasks) t.join();
  EXPECT_EQ(done.load(), 12);
  EXPECT_EQ(lc.level(1).numTables(), 0u);
  EXPECT_TRUE(lc.validate());
  const std::vector<Got> l2 = Contents(lc, 2);
  ASSERT_EQ(l2.size(), 120u);
  for (const Got& g : l2) EXPECT_EQ(g.value, "l1");
}

}  // namespace
}  // namespace kiv::qebdb
