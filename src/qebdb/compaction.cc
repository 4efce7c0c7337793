// Running a picked compaction: the merge of its tables into new ones, with
// the versions no reader can see dropped, the MANIFEST change and the
// level changes.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "qebdb/errors.h"
#include "qebdb/levels.h"
#include "qebdb/meta.h"
#include "qebdb/sync/chan.h"
#include "qebdb/table/concat_iterator.h"
#include "qebdb/table/filename.h"
#include "qebdb/table/iterator.h"
#include "qebdb/table/merge_iterator.h"
#include "qebdb/y/bloom.h"
#include "qebdb/y/dir.h"
#include "qebdb/y/fail.h"
#include "qebdb/y/keys.h"
#include "qebdb/y/metrics.h"
#include "qebdb/y/text.h"
#include "qebdb/y/throttle.h"

namespace kiv::qebdb {

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

constexpr int kMaxSplits = 5;
constexpr int kMinSplitWidth = 3;
constexpr int kBuilderSlots = 8;
constexpr size_t kResultQueue = 3;
constexpr int kOverlapCheckEvery = 5000;
constexpr size_t kMaxOverlapTables = 10;
constexpr auto kSlowCompaction = std::chrono::seconds(2);
constexpr size_t kVptrSize = 12;

bool hasAnyPrefixes(std::span<const uint8_t> key, const std::vector<Bytes>& prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [key](const Bytes& p) {
    return key.size() >= p.size() && std::equal(p.begin(), p.end(), key.begin());
  });
}

// The delete bit is set, or the expiry has come.
bool isDeletedOrExpired(uint8_t meta, uint64_t expiresAt) {
  if (meta & bitDelete) return true;
  if (expiresAt == 0) return false;
  return expiresAt <= static_cast<uint64_t>(std::time(nullptr));
}

uint32_t u32LE(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// The value-log file and record length a value points to; none for an
// inline value or one too short to be a pointer.
struct pointedRecord {
  uint32_t fid = 0;
  uint32_t len = 0;
  bool ok = false;
};
pointedRecord pointed(const y::ValueStruct& vs) {
  if (!(vs.Meta & bitValuePointer) || vs.Value.size() < kVptrSize) return {};
  return {u32LE(vs.Value.data()), u32LE(vs.Value.data() + 4), true};
}

// Some version of the user key of `key` may be in t: its range covers it.
bool rangeHolds(const table::Table& t, std::span<const uint8_t> lo, std::span<const uint8_t> hi) {
  return y::CompareKeys(t.Smallest(), hi) <= 0 && y::CompareKeys(t.Biggest(), lo) >= 0;
}

// The tables outside one compaction that overlap its keys, each with a
// reference held: wherever older versions of its keys can be. A deletion
// or an expired entry may go only when none of them can hold its key, or
// the older version would be seen again. Levels are read from the top
// down, each under its read lock; compactions add their output below
// before they remove their input above, so a table on its way down is seen
// in one of the two levels.
class outsideTables {
 public:
  outsideTables(levelsController& lc, const compactDef& cd) : levels_(static_cast<size_t>(lc.numLevels())) {
    const std::vector<table::TablePtr> all = cd.allTables();
    const keyRange kr = getKeyRange(all);
    std::unordered_set<uint64_t> mine;
    for (const auto& t : all) mine.insert(t->ID());
    for (int i = 0; i < lc.numLevels(); ++i) {
      const levelHandler& h = lc.level(i);
      auto lock = h.readLock();
      const auto& tables = h.tables(levelHandlerRLocked{});
      size_t left = 0, right = tables.size();
      if (i > 0) std::tie(left, right) = h.overlappingTables(levelHandlerRLocked{}, kr);
      for (size_t j = left; j < right; ++j) {
        const table::TablePtr& t = tables[j];
        if (mine.contains(t->ID())) continue;
        if (i == 0 && !kr.overlapsWith(getKeyRange(std::span(&t, 1)))) continue;
        t->IncrRef();
        levels_[static_cast<size_t>(i)].push_back(t);
      }
    }
  }
  outsideTables(const outsideTables&) = delete;
  outsideTables& operator=(const outsideTables&) = delete;
  ~outsideTables() {
    for (const auto& l : levels_) (void)decrRefs(l);
  }

  // Some table may hold a version of key's user key (its range covers it
  // and its bloom filter does not rule it out).
  bool mayHold(std::span<const uint8_t> key) {
    const std::span<const uint8_t> user = y::ParseKey(key);
    const Bytes lo = y::KeyWithTs(user, std::numeric_limits<uint64_t>::max());
    const Bytes hi = y::KeyWithTs(user, 0);
    const uint32_t hash = y::Hash(user);
    for (size_t i = 0; i < levels_.size(); ++i) {
      const auto& tables = levels_[i];
      if (i == 0) {
        for (const auto& t : tables) {
          if (rangeHolds(*t, lo, hi) && !t->DoesNotHave(hash)) return true;
        }
        continue;
      }
      // Deeper levels are in key order and do not overlap: at most one.
      auto it = std::partition_point(tables.begin(), tables.end(), [&lo](const table::TablePtr& t) {
        return y::CompareKeys(t->Biggest(), lo) < 0;
      });
      if (it != tables.end() && rangeHolds(**it, lo, hi) && !(*it)->DoesNotHave(hash)) return true;
    }
    return false;
  }

 private:
  std::vector<std::vector<table::TablePtr>> levels_;  // deeper levels in key order
};

std::string joined(std::vector<std::string> a, const std::vector<std::string>& b = {}) {
  a.insert(a.end(), b.begin(), b.end());
  return fmt::format("{}", fmt::join(a, " "));
}

// Threads started while a compaction runs, joined at its end.
class taskGroup {
 public:
  template <class F>
  void start(F&& f) {
    std::lock_guard l(mu_);
    threads_.emplace_back(std::forward<F>(f));
  }
  // Every thread started, also those started meanwhile by the tasks.
  void join() {
    for (;;) {
      std::vector<std::jthread> ts;
      {
        std::lock_guard l(mu_);
        ts.swap(threads_);
      }
      if (ts.empty()) return;
      ts.clear();
    }
  }
  ~taskGroup() { join(); }

 private:
  std::mutex mu_;
  std::vector<std::jthread> threads_;
};

}  // namespace

struct compactionRun {
  explicit compactionRun(int slots) : inflight(slots), results(kResultQueue) {}

  // Subcompactions and table writers, as one pool.
  y::Throttle inflight;
  sync::Chan<table::TablePtr> results;
  taskGroup tasks;
  std::mutex mu;  // guards discardStats
  std::map<uint32_t, int64_t> discardStats;
  // The number reserved for the first table written (0: none).
  std::atomic<uint64_t> firstID{0};
};

std::vector<std::string> tablesToString(std::span<const table::TablePtr> tables) {
  std::vector<std::string> out;
  out.reserve(tables.size() + 1);
  for (const auto& t : tables) out.push_back(fmt::format("{:05d}", t->ID()));
  out.push_back(".");
  return out;
}

pb::ManifestChangeSet buildChangeSet(const compactDef& cd, std::span<const table::TablePtr> newTables) {
  pb::ManifestChangeSet set;
  for (const auto& t : newTables) {
    set.Changes.push_back(newCreateChange(t->ID(), cd.nextLevel->level, t->KeyID(), t->CompressionType()));
  }
  for (const auto& t : cd.top) {
    if (!t->IsInmemory()) set.Changes.push_back(newDeleteChange(t->ID()));
  }
  for (const auto& t : cd.bot) set.Changes.push_back(newDeleteChange(t->ID()));
  return set;
}

void levelsController::addSplits(compactDef& cd) const {
  cd.splits.clear();
  const int n = static_cast<int>(cd.bot.size());
  const int width = std::max(kMinSplitWidth, static_cast<int>(std::ceil(static_cast<double>(n) / kMaxSplits)));
  keyRange skr = cd.thisRange;
  skr.extend(cd.nextRange);
  const auto close = [&](Bytes right) {
    skr.right = std::move(right);
    cd.splits.push_back(skr);
    skr.left = skr.right;
  };
  for (int i = 0; i < n; ++i) {
    if (i == n - 1) {
      close({});
      break;
    }
    if (i % width == width - 1) {
      // Every version of the table's last key falls before version 0's suffix.
      close(y::KeyWithTs(y::ParseKey(cd.bot[static_cast<size_t>(i)]->Biggest()), 0));
    }
  }
}

Result<table::Options> levelsController::compactionTableOptions(const compactDef& cd) const {
  table::Options o;
  if (host_.registry != nullptr) {
    auto built = buildTableOptions(opt_, *host_.registry, host_.caches);
    if (!built) return Fail(built.error());
    o = std::move(*built);
  } else {
    o = openTableOptions(opt_, host_.caches, nullptr, static_cast<options::CompressionType>(opt_.Compression));
  }
  o.TableSize = static_cast<uint64_t>(cd.t.fileSz[static_cast<size_t>(cd.nextLevel->level)]);
  return o;
}

Result<void> levelsController::subcompact(y::Iterator& it, const keyRange& kr, const compactDef& cd,
                                          compactionRun& run) {
  outsideTables outside(*this, cd);
  const uint64_t discardTs = this->discardTs();
  std::map<uint32_t, int64_t> discardStats;
  const auto updateStats = [&](const y::ValueStruct& vs) {
    if (opt_.InMemory) return;
    if (const pointedRecord r = pointed(vs); r.ok) discardStats[r.fid] += r.len;
  };
  // Whether the table being built would overlap too many tables two levels
  // down, which would make its own compaction expensive.
  const auto exceedsAllowedOverlap = [&](const keyRange& r) {
    const int m = cd.nextLevel->level + 1;
    if (m <= 1 || m >= numLevels()) return false;
    const levelHandler& h = level(m);
    auto lock = h.readLock();
    auto [left, right] = h.overlappingTables(levelHandlerRLocked{}, r);
    return right - left >= kMaxOverlapTables;
  };

  // Carried from one table to the next within the split.
  Bytes lastKey, skipKey;
  int64_t numVersions = 0;
  bool firstKeyHasDiscardSet = false;

  const auto addKeys = [&](table::Builder& builder) {
    const auto start = Clock::now();
    uint64_t numKeys = 0, numSkips = 0;
    int rangeCheck = 0;
    keyRange tableKr;
    for (; it.Valid(); it.Next()) {
      const std::span<const uint8_t> key = it.Key();
      const y::ValueStruct vs = it.Value();
      if (!cd.dropPrefixes.empty() && hasAnyPrefixes(key, cd.dropPrefixes)) {
        ++numSkips;
        updateStats(vs);
        continue;
      }
      if (!skipKey.empty()) {
        if (y::SameKey(key, skipKey)) {
          ++numSkips;
          updateStats(vs);
          continue;
        }
        skipKey.clear();
      }
      if (!y::SameKey(key, lastKey)) {
        firstKeyHasDiscardSet = false;
        if (!kr.right.empty() && y::CompareKeys(key, kr.right) >= 0) break;
        // Checked only at a new key, so that all versions of a key land in
        // one table.
        if (builder.ReachedCapacity()) break;
        lastKey.assign(key.begin(), key.end());
        numVersions = 0;
        firstKeyHasDiscardSet = (vs.Meta & bitDiscardEarlierVersions) != 0;
        if (tableKr.left.empty()) tableKr.left = lastKey;
        tableKr.right = lastKey;
        ++rangeCheck;
        if (rangeCheck % kOverlapCheckEvery == 0 && exceedsAllowedOverlap(tableKr)) break;
      }
      const uint64_t version = y::ParseTs(key);
      const bool expired = isDeletedOrExpired(vs.Meta, vs.ExpiresAt);
      if (version <= discardTs && !(vs.Meta & bitMergeEntry)) {
        ++numVersions;
        const bool lastValid = (vs.Meta & bitDiscardEarlierVersions) != 0 || numVersions == opt_.NumVersionsToKeep;
        if (expired || lastValid) {
          // Every older version of this key goes.
          skipKey.assign(key.begin(), key.end());
          if (expired && outside.mayHold(key)) {
            // Kept, or an older version elsewhere would be seen again.
          } else if (expired) {
            ++numSkips;
            updateStats(vs);
            continue;
          }
        }
      }
      ++numKeys;
      const pointedRecord pr = pointed(vs);
      const uint32_t valueLen = pr.ok ? pr.len : 0;
      if (firstKeyHasDiscardSet || expired) {
        builder.AddStaleKey(key, vs, valueLen);
      } else {
        builder.Add(key, vs, valueLen);
      }
    }
    opt_.Debugf("[{}] LOG Compact. Added {} keys. Skipped {} keys. Iteration took: {}", cd.compactorId, numKeys,
                numSkips, y::DurationString(y::RoundToMillis(Clock::now() - start)));
  };

  Result<void> failed;
  if (!kr.left.empty()) {
    it.Seek(kr.left);
  } else {
    it.Rewind();
  }
  while (it.Valid()) {
    if (!kr.right.empty() && y::CompareKeys(it.Key(), kr.right) >= 0) break;
    auto topt = compactionTableOptions(cd);
    if (!topt) {
      failed = Fail(topt.error());
      break;
    }
    std::unique_ptr<table::Builder> builder = table::NewTableBuilder(std::move(*topt));
    addKeys(*builder);
    // An input that stopped on damaged data is not at its end: what was
    // read so far must not replace the old tables.
    if (!it.Valid()) {
      if (auto r = it.Err(); !r) {
        failed = r;
        (void)builder->Done();
        builder->Close();
        break;
      }
    }
    if (builder->Empty()) {
      (void)builder->Finish();
      builder->Close();
      continue;
    }
    if (auto r = run.inflight.Do(); !r) {
      // Another task failed; its error is ours to report now.
      failed = r;
      (void)builder->Done();
      builder->Close();
      break;
    }
    uint64_t fileID = run.firstID.exchange(0, std::memory_order_relaxed);
    if (fileID == 0) fileID = reserveFileID();
    // The writer owns the builder; a finished table goes to the results.
    auto write = [this, &run, fileID, b = std::move(builder)]() mutable {
      Result<void> r;
      {
        Result<table::TablePtr> t =
            opt_.InMemory ? table::OpenInMemoryTable(b->Finish(), fileID, b->Opts())
                          : table::CreateTable(table::NewFilename(fileID, opt_.Dir), *b);
        b->Close();
        b.reset();
        if (t) {
          (void)run.results.Send(std::move(*t));
        } else {
          r = Fail(t.error());
        }
      }
      run.inflight.Done(r);
    };
    run.tasks.start(std::move(write));
  }
  if (failed && !it.Valid()) failed = it.Err();

  opt_.Debugf("Discard stats: {}", discardStats);
  std::lock_guard l(run.mu);
  for (const auto& [fid, n] : discardStats) run.discardStats[fid] += n;
  return failed;
}

Result<compactionOutput> levelsController::compactBuildTables(int lev, compactDef& cd) {
  const int64_t numTables = static_cast<int64_t>(cd.top.size() + cd.bot.size());
  y::NumCompactionTablesAdd(opt_.MetricsEnabled, numTables);
  struct uncount {
    bool enabled;
    int64_t n;
    ~uncount() { y::NumCompactionTablesAdd(enabled, -n); }
  } uncount{opt_.MetricsEnabled, numTables};

  // A bot table all of whose keys fall under one drop prefix is not read.
  std::vector<table::TablePtr> valid;
  for (const auto& t : cd.bot) {
    const bool dropped = std::any_of(cd.dropPrefixes.begin(), cd.dropPrefixes.end(), [&t](const Bytes& p) {
      return hasAnyPrefixes(t->Smallest(), {p}) && hasAnyPrefixes(t->Biggest(), {p});
    });
    if (!dropped) valid.push_back(t);
  }
  // Fresh iterators for each split, newest data first, reading around the
  // block cache.
  const auto newIterator = [&] {
    std::vector<std::unique_ptr<y::Iterator>> iters;
    if (lev == 0) {
      for (auto it = cd.top.rbegin(); it != cd.top.rend(); ++it) iters.push_back((*it)->NewIterator(table::NOCACHE));
    } else {
      y::AssertTrue(cd.top.size() == 1);
      iters.push_back(cd.top[0]->NewIterator(table::NOCACHE));
    }
    if (!valid.empty()) iters.push_back(table::NewConcatIterator(valid, table::NOCACHE));
    return iters;
  };

  compactionRun run(kBuilderSlots + static_cast<int>(cd.splits.size()));
  run.firstID.store(cd.outputID, std::memory_order_relaxed);
  compactionOutput out;
  std::jthread collector([&] {
    while (auto t = run.results.Recv()) out.tables.push_back(std::move(*t));
  });
  Result<void> started;
  for (const keyRange& kr : cd.splits) {
    if (auto r = run.inflight.Do(); !r) {
      opt_.Errorf("cannot start subcompaction: {}", r.error().message());
      started = r;
      break;
    }
    run.tasks.start([this, &run, &cd, &newIterator, kr] {
      Result<void> r;
      {
        std::unique_ptr<y::Iterator> it = table::NewMergeIterator(newIterator(), false);
        if (it) {
          r = subcompact(*it, kr, cd, run);
          if (auto closed = it->Close(); !closed) {
            // The merge is done; a table file that could not be deleted
            // is left for the next open to remove.
            opt_.Warningf("While closing the compaction iterators: {}", closed.error().message());
          }
        }
      }
      run.inflight.Done(r);
    });
  }
  Result<void> err = run.inflight.Finish();
  run.tasks.join();
  run.results.Close();
  collector.join();
  if (err && !started) err = started;
  if (err && !opt_.InMemory) err = y::syncDir(opt_.Dir);
  if (!err) {
    (void)decrRefs(out.tables);
    return Fail(y::Wrapf(err.error(), "while running compactions for: {}", cd));
  }
  std::sort(out.tables.begin(), out.tables.end(), [](const table::TablePtr& a, const table::TablePtr& b) {
    return y::CompareKeys(a->Biggest(), b->Biggest()) < 0;
  });
  out.discardStats = std::move(run.discardStats);
  return out;
}

Result<void> levelsController::runCompactDef(int id, int l, compactDef& cd) {
  if (cd.t.fileSz.empty()) return Fail(Errorf("Filesizes cannot be zero. Targets are not set"));
  const auto start = Clock::now();
  y::AssertTrue(cd.splits.empty());
  const bool sameLevel = cd.thisLevel->level == cd.nextLevel->level;
  if (!sameLevel) addSplits(cd);
  if (cd.splits.empty()) cd.splits.push_back(keyRange{});

  auto built = compactBuildTables(l, cd);
  if (!built) return Fail(built.error());
  const std::vector<table::TablePtr>& newTables = built->tables;

  // Within level 0 the output takes the place of its input, and a reopen
  // orders level 0 by table number: every table after that place, and a
  // flushed table on its way in, must be numbered above the output. The
  // picker reserved the output's number for that; only a second output
  // table, numbered now, can fail the check.
  std::unique_lock<std::mutex> level0(level0Changes_, std::defer_lock);
  if (sameLevel && cd.thisLevel->level == 0 && !newTables.empty()) {
    level0.lock();
    uint64_t newest = 0, oldest = UINT64_MAX;
    for (const auto& t : newTables) {
      newest = std::max(newest, t->ID());
      oldest = std::min(oldest, t->ID());
    }
    const uint64_t pending = pendingLevel0_.load(std::memory_order_relaxed);
    bool kept = pending == 0 || pending > newest;
    {
      auto lock = cd.thisLevel->readLock();
      std::unordered_set<uint64_t> mine;
      for (const auto& t : cd.top) mine.insert(t->ID());
      bool after = false;
      for (const auto& t : cd.thisLevel->tables(levelHandlerRLocked{})) {
        if (mine.contains(t->ID())) {
          after = true;
        } else if (after && t->ID() < newest) {
          kept = false;
        } else if (!after && t->ID() > oldest) {
          kept = false;
        }
      }
    }
    if (!kept) {
      l0GaveUp_.fetch_add(1, std::memory_order_relaxed);
      (void)decrRefs(newTables);
      return Fail(errLevel0Moved);
    }
  }

  const pb::ManifestChangeSet changes = buildChangeSet(cd, newTables);
  if (host_.manifest != nullptr) {
    if (auto r = host_.manifest->addChanges(changes.Changes, opt_); !r) {
      // The record may still reach the disk: the files stay for the next
      // open, which deletes them unless the MANIFEST names them.
      for (const auto& t : newTables) (void)t->CloseTable(-1);
      return r;
    }
  }

  int64_t newSize = 0, oldSize = 0;
  if (opt_.MetricsEnabled) {
    for (const auto& t : newTables) newSize += t->Size();
    for (const auto& t : cd.top) oldSize += t->Size();
    for (const auto& t : cd.bot) oldSize += t->Size();
    y::NumBytesCompactionWrittenAdd(true, cd.nextLevel->strLevel, newSize);
  }

  // The lower level gains the new tables before the upper one loses its
  // own, so that a reader going down never misses a key. Within one level
  // the swap is one step.
  Result<void> changed;
  if (sameLevel) {
    changed = cd.nextLevel->replaceTables(cd.allTables(), newTables);
  } else {
    changed = cd.nextLevel->replaceTables(cd.bot, newTables);
    auto deleted = cd.thisLevel->deleteTables(cd.top);
    if (changed) changed = deleted;
  }
  // The levels hold their own references now.
  auto released = decrRefs(newTables);
  if (!changed) return changed;
  if (!released) return released;
  if (host_.updateDiscardStats && !built->discardStats.empty()) host_.updateDiscardStats(built->discardStats);
  if (level0.owns_lock()) l0Done_.fetch_add(1, std::memory_order_relaxed);

  const auto took = Clock::now() - start;
  if (took > kSlowCompaction) {
    opt_.Infof("[{}]{} LOG Compact {}->{} ({}, {} -> {} tables with {} splits). [{}] -> [{}], took {}\n, deleted {} "
               "bytes",
               id, " [E]", cd.thisLevel->level, cd.nextLevel->level, cd.top.size(), cd.bot.size(), newTables.size(),
               cd.splits.size(), joined(tablesToString(cd.top), tablesToString(cd.bot)),
               joined(tablesToString(newTables)), y::DurationString(y::RoundToMillis(took)), oldSize - newSize);
  }
  if (cd.thisLevel->level != 0 && static_cast<int64_t>(newTables.size()) > 2 * opt_.LevelSizeMultiplier) {
    opt_.Infof("This Range (numTables: {})\nLeft:\n{}\nRight:\n{}\n", cd.top.size(), y::HexDump(cd.thisRange.left),
               y::HexDump(cd.thisRange.right));
    opt_.Infof("Next Range (numTables: {})\nLeft:\n{}\nRight:\n{}\n", cd.bot.size(), y::HexDump(cd.nextRange.left),
               y::HexDump(cd.nextRange.right));
  }
  return {};
}

}  // namespace kiv::qebdb

auto fmt::formatter<kiv::qebdb::compactDef>::format(const kiv::qebdb::compactDef& cd, fmt::format_context& ctx) const
    -> decltype(ctx.out()) {
  using kiv::qebdb::tablesToString;
  return fmt::format_to(ctx.out(),
                        "{{compactorId:{} thisLevel:{} nextLevel:{} top:[{}] bot:[{}] thisRange:{} nextRange:{} "
                        "splits:{} thisSize:{} dropPrefixes:{}}}",
                        cd.compactorId, cd.thisLevel ? cd.thisLevel->level : -1,
                        cd.nextLevel ? cd.nextLevel->level : -1, fmt::join(tablesToString(cd.top), " "),
                        fmt::join(tablesToString(cd.bot), " "), cd.thisRange.String(), cd.nextRange.String(),
                        cd.splits.size(), cd.thisSize, cd.dropPrefixes.size());
}
