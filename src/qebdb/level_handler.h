// One level of the tree: its tables and their size totals.
//
// Level 0 holds flushed memtables, which may overlap; its list is in the
// order the tables arrived, oldest first (the output of a compaction within
// level 0 takes the place of the tables it merged). Every deeper level
// holds tables that do not overlap, sorted by smallest key. A list is never
// changed in place: every change builds a new one.
//
// The level's list holds one reference on each of its tables. Lookups take
// their own references under the read lock and use the tables after
// releasing it; iterators share the list instead. The last reference
// deletes a table's file.
#ifndef KIV_QEBDB_LEVEL_HANDLER_H_
#define KIV_QEBDB_LEVEL_HANDLER_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "errors/error.h"
#include "qebdb/iterator_options.h"
#include "qebdb/keyrange.h"
#include "qebdb/options.h"
#include "qebdb/table/table.h"
#include "qebdb/value_record.h"
#include "qebdb/y/iterator.h"
#include "qebdb/y/metrics.h"

namespace kiv::qebdb {

// Says that the caller holds the level's read lock.
struct levelHandlerRLocked {};

// Drops one reference of each table in order; the first error.
Result<void> decrRefs(std::span<const table::TablePtr> tables);

// Tables handed out for use outside a level's lock, each with a reference
// taken for the holder.
struct heldTables {
  std::vector<table::TablePtr> tables;
  // Drops those references (decrRefs); call once.
  Result<void> release() { return decrRefs(tables); }
};

// A level's list as one change left it, shared by the level and the
// iterators made from it, so that an iterator takes one count for a whole
// level rather than two for each table. The list holds one reference on
// each of its tables; when a change replaces it, the old list drops those
// references once its last holder lets go.
class tableListRef {
 public:
  tableListRef() = default;
  // A list of tables, taking over one reference on each.
  static tableListRef adopt(std::vector<table::TablePtr> tables);
  tableListRef(tableListRef&& o) noexcept : l_(std::exchange(o.l_, nullptr)) {}
  tableListRef& operator=(tableListRef&& o) noexcept;
  tableListRef(const tableListRef&) = delete;
  tableListRef& operator=(const tableListRef&) = delete;
  ~tableListRef() { (void)release(); }

  explicit operator bool() const { return l_ != nullptr; }
  // Another holder of the same list.
  tableListRef share() const;
  // Lets go of the list; the last holder drops the tables' references
  // (decrRefs) and returns that error.
  Result<void> release();
  // Lets go of the list and leaves its references to the tables for good,
  // as a level that is closing leaves them: its files stay.
  void forget();
  // Empty when no list is held.
  const std::vector<table::TablePtr>& tables() const;

 private:
  struct list;
  explicit tableListRef(list* l) : l_(l) {}
  list* l_ = nullptr;
};

class levelHandler {
 public:
  // opt belongs to the levels controller and outlives the handler.
  levelHandler(const Options& opt, int level);
  levelHandler(const levelHandler&) = delete;
  levelHandler& operator=(const levelHandler&) = delete;
  // Leaves the tables their references: closing a store keeps its files.
  ~levelHandler() { list_.forget(); }

  const int level;
  const std::string strLevel;  // "l<level>": the label of per-level metrics

  bool isLastLevel() const { return level == opt_.MaxLevels - 1; }

  // Write lock. Takes over the tables' references; sorts level 0 by table
  // id and deeper levels by smallest key.
  void initTables(std::vector<table::TablePtr> tables);
  // Write lock, released before the old list is let go of: the removed
  // tables' references go with it, at once or when the last iterator
  // reading it lets go (the last reference deletes a file). The list always
  // changes; the error is the first of dropping references.
  Result<void> deleteTables(std::span<const table::TablePtr> toDel);
  // As deleteTables, and adds toAdd with one reference each. Deeper levels
  // are sorted by smallest key again; on level 0 the new tables take the
  // place of the first table removed (the end when none is), so that a
  // compaction of consecutive level-0 tables keeps the level oldest first.
  Result<void> replaceTables(std::span<const table::TablePtr> toDel, std::span<const table::TablePtr> toAdd);
  // Level 0 only. False when the level already holds
  // NumLevelZeroTablesStall tables; else appends t with a reference.
  bool tryAddLevel0Table(const table::TablePtr& t);

  size_t numTables() const;
  int64_t getTotalSize() const;
  int64_t getTotalStaleSize() const;

  // The tables that may hold key: on level 0 all of them, newest first;
  // deeper, the one table whose range can hold it, or none.
  heldTables getTableForKey(std::span<const uint8_t> key) const;
  // The newest version of key at or below key's version on this level
  // (empty when none). A damaged table that cannot be read is an error,
  // not an absent key. Tables that hold no version above newerThan (their
  // highest version is not above it) are not looked at: the caller has a
  // version at least as new already.
  Result<valueRecord> get(std::span<const uint8_t> key, uint64_t newerThan = 0) const;
  // Appends this level's iterators: on level 0 one per picked table,
  // newest first; deeper, one concatenating iterator over the picked
  // tables, or none. They read the tables of the list returned (none when
  // the level is empty), which must outlive them.
  [[nodiscard]] tableListRef appendIterators(std::vector<std::unique_ptr<y::Iterator>>& iters,
                                             const IteratorOptions& opt) const;
  // [left, right): the indexes of the tables that overlap kr; (0, 0) when
  // either end of kr is empty.
  std::pair<size_t, size_t> overlappingTables(levelHandlerRLocked, const keyRange& kr) const;
  // Deeper levels: each table's keys are in order and below the next
  // table's. Level 0 always passes.
  Result<void> validate() const;
  // Closes every table's mapped file, keeping the files and the
  // references; the first error, wrapped "levelHandler.close".
  Result<void> close();

  // The read lock, for callers that read several levels consistently (the
  // compaction pickers): take this level's before a lower level's, and
  // never the compaction status lock before a level's.
  void RLock() const { mu_.lock_shared(); }
  void RUnlock() const { mu_.unlock_shared(); }
  std::shared_lock<std::shared_mutex> readLock() const { return std::shared_lock(mu_); }
  // The list, while the caller holds the read lock.
  const std::vector<table::TablePtr>& tables(levelHandlerRLocked) const { return list_.tables(); }

 private:
  // Makes next the list, taking a reference on each of its tables; returns
  // the old list, for release after the write lock.
  tableListRef publish(std::vector<table::TablePtr> next);
  void addSize(table::Table& t);
  void subtractSize(table::Table& t);
  // The list without toDel, with their sizes subtracted. Write lock held.
  std::vector<table::TablePtr> without(std::span<const table::TablePtr> toDel);

  // Publishes tables_.size() after a change, for lookups that pass over
  // an empty level without its lock.
  void countTables() { numTables_.store(list_.tables().size(), std::memory_order_release); }

  mutable std::shared_mutex mu_;
  tableListRef list_;                 // under mu_
  std::atomic<size_t> numTables_{0};  // written under mu_
  // This level's lookup counters, resolved once.
  y::MetricSlot getsMetric_, bloomHitsMetric_;
  int64_t totalSize_ = 0;                // under mu_: sum of Size
  int64_t totalStaleSize_ = 0;           // under mu_: sum of StaleDataSize
  const Options& opt_;
};

}  // namespace kiv::qebdb

#endif  // KIV_QEBDB_LEVEL_HANDLER_H_
