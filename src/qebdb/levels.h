// The levels of the tree: MaxLevels level handlers, the table file-number
// counter and the compactions in flight. The store handle opens it from the
// MANIFEST's table set, the point lookup reads through it below the
// memtables, the flush adds level-0 tables, new store iterators take its
// iterators, and the compactors move tables down through it.
#ifndef KIV_QEBDB_LEVELS_H_
#define KIV_QEBDB_LEVELS_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "errors/error.h"
#include "qebdb/compaction_plan.h"
#include "qebdb/compaction_status.h"
#include "qebdb/iterator_options.h"
#include "qebdb/key_registry.h"
#include "qebdb/level_handler.h"
#include "qebdb/manifest.h"
#include "qebdb/options.h"
#include "qebdb/sync/closer.h"
#include "qebdb/table/table.h"
#include "qebdb/table_options.h"
#include "qebdb/value_record.h"
#include "qebdb/y/iterator.h"

namespace kiv::qebdb {

// Level 0 is full and the store is closing, so a flushed table was not
// added; nothing was recorded, and the memtable's log still holds its
// entries for the next open to replay.
inline constexpr Sentinel errL0StallClosing{"level 0 is full and the store is closing"};
// A compaction within level 0 gave up: tables flushed meanwhile would come
// before its output after a reopen. Nothing was changed.
inline constexpr Sentinel errLevel0Moved{"level 0 changed while it was compacted within itself"};

// A test seam: runs in every compaction once its tables are picked and
// recorded, before they are merged. Process-wide; install and remove it
// while no compaction runs.
using compactionHook = std::function<void(const compactDef&)>;
class ScopedCompactionHook {
 public:
  explicit ScopedCompactionHook(compactionHook hook);
  ~ScopedCompactionHook();
  ScopedCompactionHook(const ScopedCompactionHook&) = delete;
  ScopedCompactionHook& operator=(const ScopedCompactionHook&) = delete;

 private:
  compactionHook hook_;
  const compactionHook* prev_;
};

// Compactions within level 0 so far: run to the end, given up after the
// merge (errLevel0Moved), and not picked because a flushed table was on
// its way in.
struct level0Merges {
  uint64_t done = 0;
  uint64_t gaveUp = 0;
  uint64_t deferred = 0;
};

// What the levels use of the store handle. The handle owns all of it and
// keeps it alive, unchanged, while the controller exists.
struct levelsHost {
  Options opt;                                     // validated; copied into the controller
  KeyRegistry* registry = nullptr;                 // data keys of the tables to open
  manifestFile* manifest = nullptr;                // records level-0 additions; may be in memory
  tableCaches caches;                              // lent to every table
  const std::atomic<int32_t>* isClosed = nullptr;  // 1 once closing has begun

  // For compaction only; lookups and flushes need neither.
  // The oracle's discard timestamp (discardAtOrBelow): of the versions at
  // or below it, readers see only the newest of each key. Read afresh by
  // every subcompaction and by the last-level picker. Unset: 0, so that
  // compaction drops no version by age.
  std::function<uint64_t()> discardAtOrBelow;
  // Hands the value-log bytes that one subcompaction dropped, by value-log
  // file id, to the value log's discard statistics (updateDiscardStats).
  // Called from compaction tasks, several at once. Unset: not counted.
  std::function<void(const std::map<uint32_t, int64_t>&)> updateDiscardStats;
};

struct TableInfo {
  uint64_t ID = 0;
  int Level = 0;
  std::vector<uint8_t> Left;   // smallest key (a copy)
  std::vector<uint8_t> Right;  // biggest key (a copy)
  uint32_t KeyCount = 0;
  uint32_t OnDiskSize = 0;
  uint32_t StaleDataSize = 0;
  uint32_t UncompressedSize = 0;
  uint64_t MaxVersion = 0;
  int IndexSz = 0;
  int BloomFilterSize = 0;
};

struct LevelInfo {
  int Level = 0;
  int NumTables = 0;
  int64_t Size = 0;
  int64_t TargetSize = 0;
  int64_t TargetFileSize = 0;
  bool IsBaseLevel = false;
  double Score = 0;
  double Adjusted = 0;
  int64_t StaleDatSize = 0;
};

class levelsController {
 public:
  // Opens the levels for a store (nothing is read in memory mode): checks
  // that every table of mf has a file, deletes table files mf does not
  // name (a writable store only), opens mf's tables three at a time and
  // validates the levels. Any table that cannot be opened fails the open.
  static Result<std::unique_ptr<levelsController>> newLevelsController(levelsHost host, const Manifest& mf);

  levelsController(const levelsController&) = delete;
  levelsController& operator=(const levelsController&) = delete;

  // The newest version of key at or below key's version, given the best
  // the memtables found (maxVs) and the first level to look at. A version
  // equal to key's ends the search at once. ErrDBClosed once closing has
  // begun; a read error is wrapped "get key: %q".
  Result<valueRecord> get(std::span<const uint8_t> key, valueRecord maxVs, int startLevel);
  // Appends each level's iterators, level 0 first; returns the level lists
  // they read, which must outlive them.
  [[nodiscard]] std::vector<tableListRef> appendIterators(std::vector<std::unique_ptr<y::Iterator>>& iters,
                                            const IteratorOptions& opt) const;
  // Records a flushed table in the MANIFEST and appends it to level 0,
  // waiting in 10 ms steps while level 0 holds NumLevelZeroTablesStall
  // tables. Called by the one flush task. While waiting it gives up with
  // errL0StallClosing once the store is closing; then neither the MANIFEST
  // nor the level has the table. A MANIFEST failure is returned and the
  // table is not added.
  Result<void> addLevel0Table(const table::TablePtr& t);

  // The number for a new table file.
  uint64_t reserveFileID() { return nextFileID_.fetch_add(1, std::memory_order_relaxed); }
  // The number for a flushed table that addLevel0Table will add: until
  // then, no compaction within level 0 puts a higher number before it.
  uint64_t reserveLevel0FileID();
  level0Merges level0MergeCounts() const {
    return {l0Done_.load(std::memory_order_relaxed), l0GaveUp_.load(std::memory_order_relaxed),
            l0Deferred_.load(std::memory_order_relaxed)};
  }
  // Total time additions to level 0 have waited, each wait rounded to
  // milliseconds.
  std::chrono::nanoseconds l0stalls() const {
    return std::chrono::nanoseconds(l0stallsMs_.load(std::memory_order_relaxed));
  }

  int numLevels() const { return static_cast<int>(levels_.size()); }
  levelHandler& level(int i) { return *levels_[static_cast<size_t>(i)]; }
  const levelHandler& level(int i) const { return *levels_[static_cast<size_t>(i)]; }
  levelHandler& lastLevel() { return *levels_.back(); }
  compactStatus& cstatus() { return cstatus_; }

  // One record per table, by level, then by id.
  std::vector<TableInfo> getTableInfo() const;
  // Key samples of every table (numPerTable per table, under prefix),
  // sorted bytewise.
  std::vector<std::vector<uint8_t>> keySplits(int numPerTable, std::span<const uint8_t> prefix) const;
  // Levels in order; the first failure, wrapped "Levels Controller".
  Result<void> validate() const;

  // Size targets of the levels, with the base level moved past empty ones.
  targets levelTargets() const;
  // The compaction candidates (levels 0 to MaxLevels - 2 at or over their
  // target), best adjusted score first. reuse lends its storage.
  std::vector<compactionPriority> pickCompactLevels(std::vector<compactionPriority> reuse) const;
  // Sizes, targets and scores of every level.
  std::vector<LevelInfo> getLevelInfo() const;

  // Compaction (compactor.cc, compaction_picker.cc, compaction.cc).

  // Starts NumCompactors compactor tasks, adding NumCompactors - 1 to the
  // closer's running count (the caller counted one). The store signals and
  // waits for the closer before it closes the levels.
  void startCompact(sync::Closer& closer);
  // One compactor task: after a random delay of up to a second, a pass
  // every 50 ms until the closer signals; reports done on the closer.
  void runCompactor(int id, sync::Closer& closer);
  // One compaction attempt for the priority: picks the tables, runs them
  // and removes the compaction from the status whatever the outcome.
  // errFillTables when nothing could be picked. Priorities with drop
  // prefixes (p.dropPrefixes) drop every entry under them.
  Result<void> doCompact(int id, compactionPriority p);
  // One compaction of the tables of level l that chosen takes: every
  // level-0 table when it takes one of them, else the first table it takes,
  // merged into the next level (rewritten in place in the last level).
  // errFillTables when it takes none, or when they are being compacted.
  Result<void> compactChosen(int id, int l, const std::function<bool(const table::Table&)>& chosen);
  // The level that level 0 compacts into under targets t.
  int levelZeroTarget(const targets& t) const;

  // Pickers: fill cd (thisLevel, nextLevel and targets already set) and
  // record it in the status; false when nothing was chosen.
  bool fillTablesL0(compactDef& cd);
  bool fillTablesL0ToLbase(compactDef& cd);
  // Compactor 0 only: at least 4 consecutive level-0 tables, each below
  // 2 x fileSz[0], at least 10 s old and not being compacted, into one,
  // whose number it reserves. Nothing while a flushed table is on its way
  // in.
  bool fillTablesL0ToL0(compactDef& cd);
  bool fillTables(compactDef& cd);
  // tables: a copy of the last level's list.
  bool fillMaxLevelTables(std::vector<table::TablePtr> tables, compactDef& cd);
  bool fillTablesChosen(compactDef& cd, const std::function<bool(const table::Table&)>& chosen);

  // Runs a picked compaction: new tables, the MANIFEST change, the level
  // changes. On failure the levels and the MANIFEST are as they were.
  Result<void> runCompactDef(int id, int level, compactDef& cd);
  // runCompactDef of a picked definition, which leaves the status after.
  Result<void> runPicked(int id, compactDef& cd);
  // Key-range splits over bot for parallel merging (at most 5).
  void addSplits(compactDef& cd) const;
  // Merges the compaction's tables into new tables, each holding one
  // reference (the caller drops it), sorted by biggest key; the directory
  // is synced once. On failure every new table is gone.
  Result<compactionOutput> compactBuildTables(int level, compactDef& cd);

  // Closes every table's mapped file, keeping files and references; the
  // first error.
  Result<void> cleanupLevels();
  // cleanupLevels, wrapped "levelsController.Close".
  Result<void> close();

 private:
  explicit levelsController(levelsHost host);

  Result<void> openTables(const Manifest& mf);
  // One split of a compaction: merges it into tables handed to writer
  // tasks, which put them on the run's results.
  Result<void> subcompact(y::Iterator& it, const keyRange& kr, const compactDef& cd, compactionRun& run);
  // Options of a table that compaction writes into level.
  Result<table::Options> compactionTableOptions(const compactDef& cd) const;
  uint64_t discardTs() const { return host_.discardAtOrBelow ? host_.discardAtOrBelow() : 0; }

  levelsHost host_;
  const Options& opt_;  // host_.opt
  std::atomic<uint64_t> nextFileID_{0};
  std::atomic<int64_t> l0stallsMs_{0};  // nanoseconds, in whole milliseconds
  std::vector<std::unique_ptr<levelHandler>> levels_;
  compactStatus cstatus_;
  // Level 0 is kept oldest first, which a reopen restores by table number.
  // Additions of flushed tables and compactions within level 0 change its
  // list and the MANIFEST under this lock, one at a time.
  std::mutex level0Changes_;
  std::atomic<uint64_t> pendingLevel0_{0};  // reserved by a flush, not yet added; 0: none
  std::atomic<uint64_t> l0Done_{0}, l0GaveUp_{0}, l0Deferred_{0};
};

// levelTargets for levels of these total sizes (index = level number).
targets levelTargetsOf(const Options& opt, std::span<const int64_t> sizes);

// The MANIFEST change of a finished compaction: a creation at the next
// level for each new table, then a deletion for each top table (unless in
// memory) and each bot table.
pb::ManifestChangeSet buildChangeSet(const compactDef& cd, std::span<const table::TablePtr> newTables);
// Each table's id as "%05d", then ".".
std::vector<std::string> tablesToString(std::span<const table::TablePtr> tables);

// The per-level summary logged at close: a line feed, one line per level,
// and "Level Done" with a line feed.
std::string levelsToString(const std::vector<LevelInfo>& levels);

}  // namespace kiv::qebdb

#endif  // KIV_QEBDB_LEVELS_H_
