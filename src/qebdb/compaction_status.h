// The compactions in flight: the key ranges each level is being compacted
// over and the tables taking part. A compaction is admitted by one atomic
// check-and-record step and removed when it ends, so that two compactions
// never work on overlapping ranges of one level or share a table.
#ifndef KIV_QEBDB_LEVELS_COMPACTION_STATUS_H_
#define KIV_QEBDB_LEVELS_COMPACTION_STATUS_H_

#include <concepts>
#include <cstdint>
#include <shared_mutex>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "qebdb/keyrange.h"

namespace kiv::qebdb {

// Says that the caller holds the read locks of a compaction's this level
// and next level, so that its tables cannot change before they are recorded.
struct thisAndNextLevelRLocked {};

struct levelCompactStatus {
  std::vector<keyRange> ranges;  // ranges compactions in flight read or write
  int64_t delSize = 0;           // bytes those compactions remove from the level

  bool overlapsWith(const keyRange& dst) const;
  // Drops every range equal to r; whether any was dropped.
  bool remove(const keyRange& r);
  // The ranges' texts, concatenated.
  std::string debug() const;
};

namespace detail {
template <class T>
int levelOf(const T& h) {
  if constexpr (std::is_pointer_v<T> || requires { h.operator->(); })
    return static_cast<int>(h->level);
  else
    return static_cast<int>(h.level);
}
template <class T>
uint64_t tableID(const T& t) {
  return tableRef(t).ID();
}
}  // namespace detail

// What the status reads of a compaction definition: the level numbers of
// thisLevel and nextLevel (handlers or pointers to them with a `level`),
// both ranges, thisSize, and the ids of the top and bot tables.
template <class D>
concept compactionDef = requires(const D& cd) {
  { detail::levelOf(cd.thisLevel) } -> std::convertible_to<int>;
  { detail::levelOf(cd.nextLevel) } -> std::convertible_to<int>;
  { cd.thisRange } -> std::convertible_to<const keyRange&>;
  { cd.nextRange } -> std::convertible_to<const keyRange&>;
  { cd.thisSize } -> std::convertible_to<int64_t>;
  { detail::tableID(*cd.top.begin()) } -> std::convertible_to<uint64_t>;
  { detail::tableID(*cd.bot.begin()) } -> std::convertible_to<uint64_t>;
};

// One per store. Lock order: a level's read lock before mu, never after.
struct compactStatus {
  explicit compactStatus(int maxLevels) : levels(static_cast<size_t>(maxLevels)) {}

  // Under the read lock.
  bool overlapsWith(int level, const keyRange& r) const;
  int64_t delSize(int level) const;

  // Admits the compaction unless its this range overlaps a range in flight
  // on its this level or its next range one on its next level; an admitted
  // one is recorded with its tables. A level outside the status is an
  // invariant failure.
  template <compactionDef D>
  bool compareAndAdd(thisAndNextLevelRLocked, const D& cd) {
    return compareAndAdd(claimOf(cd));
  }

  // Removes a compaction that compareAndAdd admitted (or the
  // level-0-to-level-0 picker recorded). A range or table the status does
  // not hold is an invariant failure: the process stops.
  template <compactionDef D>
  void delete_(const D& cd) {
    delete_(claimOf(cd));
  }

  // The fields below are guarded by mu. The level-0-to-level-0 picker takes
  // mu for writing and records its choice in levels[0] and tables itself.
  mutable std::shared_mutex mu;
  std::vector<levelCompactStatus> levels;  // index = level number
  std::unordered_set<uint64_t> tables;     // tables compactions in flight read

 private:
  struct claim {
    int thisLevel;
    int nextLevel;
    const keyRange& thisRange;
    const keyRange& nextRange;
    int64_t thisSize;
    std::vector<uint64_t> ids;  // top, then bot
  };

  template <compactionDef D>
  static claim claimOf(const D& cd) {
    claim c{detail::levelOf(cd.thisLevel), detail::levelOf(cd.nextLevel), cd.thisRange, cd.nextRange,
            static_cast<int64_t>(cd.thisSize), {}};
    c.ids.reserve(cd.top.size() + cd.bot.size());
    for (const auto& t : cd.top) c.ids.push_back(detail::tableID(t));
    for (const auto& t : cd.bot) c.ids.push_back(detail::tableID(t));
    return c;
  }

  void checkLevels(const claim& c) const;
  bool compareAndAdd(const claim& c);
  void delete_(const claim& c);
};

}  // namespace kiv::qebdb

#endif  // KIV_QEBDB_LEVELS_COMPACTION_STATUS_H_
