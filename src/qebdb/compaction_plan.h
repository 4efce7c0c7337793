// What compaction planning works with: the per-level size targets, one
// candidate compaction (a priority) and one chosen compaction (a
// definition) as the compaction status records it.
#ifndef KIV_QEBDB_COMPACTION_PLAN_H_
#define KIV_QEBDB_COMPACTION_PLAN_H_

#include <cstdint>
#include <map>
#include <vector>

#include <fmt/format.h>

#include "qebdb/keyrange.h"
#include "qebdb/level_handler.h"
#include "qebdb/table/table.h"

namespace kiv::qebdb {

struct targets {
  int baseLevel = 0;              // the level level 0 compacts into
  std::vector<int64_t> targetSz;  // per level; entry 0 unused
  std::vector<int64_t> fileSz;    // per level: the size of tables compaction writes there
};

struct compactionPriority {
  int level = 0;
  double score = 0;     // size over target; 1.0 = at target
  double adjusted = 0;  // score after the neighbour adjustment; candidates are ordered by it
  std::vector<std::vector<uint8_t>> dropPrefixes;
  targets t;
};

struct compactDef {
  int compactorId = 0;
  targets t;
  compactionPriority p;
  levelHandler* thisLevel = nullptr;
  levelHandler* nextLevel = nullptr;  // thisLevel for compactions within one level
  std::vector<table::TablePtr> top;   // from thisLevel
  std::vector<table::TablePtr> bot;   // of nextLevel, replaced by the output
  keyRange thisRange;
  keyRange nextRange;
  std::vector<keyRange> splits;
  int64_t thisSize = 0;  // bytes of top leaving thisLevel
  std::vector<std::vector<uint8_t>> dropPrefixes;
  // Within level 0: the number of the output table, reserved when the
  // tables were picked; 0 otherwise.
  uint64_t outputID = 0;

  // top, then bot.
  std::vector<table::TablePtr> allTables() const {
    std::vector<table::TablePtr> all(top);
    all.insert(all.end(), bot.begin(), bot.end());
    return all;
  }
  // Read locks of thisLevel, then of nextLevel when it is another level.
  void lockLevels() const {
    thisLevel->RLock();
    if (nextLevel->level != thisLevel->level) nextLevel->RLock();
  }
  void unlockLevels() const {
    if (nextLevel->level != thisLevel->level) nextLevel->RUnlock();
    thisLevel->RUnlock();
  }
};

// What a compaction wrote: its new tables, each with the one reference its
// creation gave it, and the value-log bytes its dropped entries held, by
// value-log file id.
struct compactionOutput {
  std::vector<table::TablePtr> tables;
  std::map<uint32_t, int64_t> discardStats;
};

// The shared state of one running compaction (compaction.cc).
struct compactionRun;

}  // namespace kiv::qebdb

// A one-line rendering of the definition with its field names.
template <>
struct fmt::formatter<kiv::qebdb::compactDef> : fmt::formatter<std::string_view> {
  auto format(const kiv::qebdb::compactDef& cd, fmt::format_context& ctx) const -> decltype(ctx.out());
};

#endif  // KIV_QEBDB_COMPACTION_PLAN_H_
