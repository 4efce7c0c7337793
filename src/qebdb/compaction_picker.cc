// Choosing the tables of one compaction and recording them in the
// compaction status.
#include <algorithm>
#include <chrono>
#include <mutex>

#include "qebdb/levels.h"
#include "qebdb/y/fail.h"
#include "qebdb/y/keys.h"

namespace kiv::qebdb {

namespace {

constexpr int kMinL0ToL0Tables = 4;
constexpr auto kMinL0ToL0Age = std::chrono::seconds(10);
constexpr auto kMinLastLevelAge = std::chrono::hours(1);
constexpr int64_t kMinLastLevelStale = 10 << 20;

// The tables of next that overlap kr, copied. Read lock of next held.
std::vector<table::TablePtr> overlapping(const levelHandler& next, const keyRange& kr) {
  auto [left, right] = next.overlappingTables(levelHandlerRLocked{}, kr);
  const auto& tables = next.tables(levelHandlerRLocked{});
  return {tables.begin() + static_cast<std::ptrdiff_t>(left), tables.begin() + static_cast<std::ptrdiff_t>(right)};
}

}  // namespace

// The table whose newest entry is oldest comes first.
void sortByHeuristic(std::vector<table::TablePtr>& tables, const compactDef& cd) {
  if (tables.empty() || cd.nextLevel == nullptr) return;
  std::sort(tables.begin(), tables.end(),
            [](const table::TablePtr& a, const table::TablePtr& b) { return a->MaxVersion() < b->MaxVersion(); });
}

// The table with the most stale bytes comes first.
void sortByStaleDataSize(std::vector<table::TablePtr>& tables, const compactDef& cd) {
  if (tables.empty() || cd.nextLevel == nullptr) return;
  std::sort(tables.begin(), tables.end(), [](const table::TablePtr& a, const table::TablePtr& b) {
    return a->StaleDataSize() > b->StaleDataSize();
  });
}

bool levelsController::fillTablesL0(compactDef& cd) {
  if (fillTablesL0ToLbase(cd)) return true;
  return fillTablesL0ToL0(cd);
}

bool levelsController::fillTablesL0ToLbase(compactDef& cd) {
  y::AssertTruef(cd.nextLevel->level != 0, "Base level can't be zero.");
  // An adjusted score of exactly 0 comes from a caller that set none (the
  // close-time compaction) and is not held back.
  if (cd.p.adjusted > 0.0 && cd.p.adjusted < 1.0) return false;
  cd.lockLevels();
  struct unlock {
    const compactDef& cd;
    ~unlock() { cd.unlockLevels(); }
  } guard{cd};

  const auto& top = cd.thisLevel->tables(levelHandlerRLocked{});
  if (top.empty()) return false;
  if (!cd.dropPrefixes.empty()) {
    cd.top = top;
  } else {
    // The oldest table and every next one that overlaps what was taken;
    // level 0 is kept oldest first, so nothing older than a taken table
    // is left behind over its keys.
    keyRange kr;
    for (const table::TablePtr& t : top) {
      const keyRange dkr = getKeyRange(std::span(&t, 1));
      if (!kr.overlapsWith(dkr)) break;
      cd.top.push_back(t);
      kr.extend(dkr);
    }
  }
  cd.thisRange = getKeyRange(cd.top);
  cd.bot = overlapping(*cd.nextLevel, cd.thisRange);
  cd.nextRange = cd.bot.empty() ? cd.thisRange : getKeyRange(cd.bot);
  return cstatus_.compareAndAdd(thisAndNextLevelRLocked{}, cd);
}

bool levelsController::fillTablesL0ToL0(compactDef& cd) {
  if (cd.compactorId != 0) return false;
  cd.nextLevel = &level(0);
  cd.nextRange = keyRange{};
  cd.bot.clear();
  y::AssertTrue(cd.thisLevel->level == 0 && cd.nextLevel->level == 0);

  cd.thisLevel->RLock();
  std::unique_lock status(cstatus_.mu);
  struct unlock {
    levelHandler& l;
    ~unlock() { l.RUnlock(); }
  } guard{*cd.thisLevel};

  const auto& tables = cd.thisLevel->tables(levelHandlerRLocked{});
  const auto now = std::chrono::system_clock::now();
  const auto eligible = [&](const table::TablePtr& t) {
    return t->Size() < 2 * cd.t.fileSz[0] && now - t->CreatedAt() >= kMinL0ToL0Age &&
           !cstatus_.tables.contains(t->ID());
  };
  // The eligible tables at the end of level 0: their output is then the
  // newest table by place and by number, and level 0 stays in the order
  // a reopen restores, by table number.
  size_t bestStart = tables.size();
  while (bestStart > 0 && eligible(tables[bestStart - 1])) --bestStart;
  const size_t bestLen = tables.size() - bestStart;
  if (bestLen < static_cast<size_t>(kMinL0ToL0Tables)) return false;

  // The output's number is reserved here, so that every table flushed
  // while the merge runs comes after it by number as by place. A flushed
  // table on its way in already has a lower number and would come after
  // the output by place: then nothing is picked (the next pass tries
  // again), rather than a merge thrown away. Only tried, as the flush
  // takes this lock before level 0's.
  std::unique_lock changes(level0Changes_, std::try_to_lock);
  if (!changes.owns_lock() || pendingLevel0_.load(std::memory_order_relaxed) != 0) {
    l0Deferred_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  const auto first = tables.begin() + static_cast<std::ptrdiff_t>(bestStart);
  cd.top.assign(first, first + static_cast<std::ptrdiff_t>(bestLen));
  cd.thisRange = infRange;

  // Recorded directly: the infinite range keeps every other level-0
  // compaction out while this one runs.
  cstatus_.levels[0].ranges.push_back(infRange);
  for (const table::TablePtr& t : cd.top) cstatus_.tables.insert(t->ID());
  // One output table.
  cd.t.fileSz[0] = 4294967295;
  cd.outputID = reserveFileID();
  return true;
}

bool levelsController::fillTables(compactDef& cd) {
  cd.lockLevels();
  struct unlock {
    const compactDef& cd;
    ~unlock() { cd.unlockLevels(); }
  } guard{cd};

  std::vector<table::TablePtr> tables = cd.thisLevel->tables(levelHandlerRLocked{});
  if (tables.empty()) return false;
  if (cd.thisLevel->isLastLevel()) return fillMaxLevelTables(std::move(tables), cd);
  sortByHeuristic(tables, cd);
  for (const table::TablePtr& t : tables) {
    cd.thisSize = t->Size();
    cd.thisRange = getKeyRange(std::span(&t, 1));
    if (cstatus_.overlapsWith(cd.thisLevel->level, cd.thisRange)) continue;
    cd.top = {t};
    cd.bot = overlapping(*cd.nextLevel, cd.thisRange);
    if (cd.bot.empty()) {
      cd.nextRange = cd.thisRange;
      if (cstatus_.compareAndAdd(thisAndNextLevelRLocked{}, cd)) return true;
      continue;
    }
    cd.nextRange = getKeyRange(cd.bot);
    if (cstatus_.overlapsWith(cd.nextLevel->level, cd.nextRange)) continue;
    if (cstatus_.compareAndAdd(thisAndNextLevelRLocked{}, cd)) return true;
  }
  cd.top.clear();
  cd.bot.clear();
  return false;
}

bool levelsController::fillMaxLevelTables(std::vector<table::TablePtr> tables, compactDef& cd) {
  sortByStaleDataSize(tables, cd);
  if (tables.empty() || tables.front()->StaleDataSize() == 0) return false;
  cd.bot.clear();
  const auto now = std::chrono::system_clock::now();
  const auto& ordered = cd.thisLevel->tables(levelHandlerRLocked{});
  for (const table::TablePtr& t : tables) {
    if (t->MaxVersion() > discardTs()) continue;
    if (now - t->CreatedAt() < kMinLastLevelAge) continue;
    if (t->StaleDataSize() < kMinLastLevelStale) continue;
    cd.thisSize = t->Size();
    cd.thisRange = getKeyRange(std::span(&t, 1));
    cd.nextRange = cd.thisRange;
    if (cstatus_.overlapsWith(cd.thisLevel->level, cd.thisRange)) continue;
    cd.top = {t};
    const int64_t need = cd.t.fileSz[static_cast<size_t>(cd.thisLevel->level)];
    if (t->Size() >= need) break;

    // Too small alone: take the following tables along, up to the size.
    int64_t total = t->Size();
    auto pos = std::partition_point(ordered.begin(), ordered.end(), [&t](const table::TablePtr& x) {
      return y::CompareKeys(x->Smallest(), t->Smallest()) < 0;
    });
    y::AssertTrue(pos != ordered.end() && (*pos)->ID() == t->ID());
    for (++pos; pos != ordered.end(); ++pos) {
      total += (*pos)->Size();
      if (total >= need) break;
      cd.bot.push_back(*pos);
      cd.nextRange.extend(getKeyRange(std::span(&*pos, 1)));
    }
    if (cstatus_.compareAndAdd(thisAndNextLevelRLocked{}, cd)) return true;
    cd.bot.clear();
    cd.nextRange = keyRange{};
  }
  if (cd.top.empty()) return false;
  // The table kept from the loop alone, described by its own range: a
  // table skipped after it may have left its range here.
  cd.bot.clear();
  cd.thisSize = cd.top[0]->Size();
  cd.thisRange = getKeyRange(cd.top);
  cd.nextRange = cd.thisRange;
  return cstatus_.compareAndAdd(thisAndNextLevelRLocked{}, cd);
}

bool levelsController::fillTablesChosen(compactDef& cd, const std::function<bool(const table::Table&)>& chosen) {
  cd.lockLevels();
  struct unlock {
    const compactDef& cd;
    ~unlock() { cd.unlockLevels(); }
  } guard{cd};

  const auto& tables = cd.thisLevel->tables(levelHandlerRLocked{});
  const auto taken = [&chosen](const table::TablePtr& t) { return chosen(*t); };
  if (cd.thisLevel->level == 0) {
    // All of level 0 or nothing: no older table is left behind.
    if (std::none_of(tables.begin(), tables.end(), taken)) return false;
    cd.top = tables;
  } else {
    auto it = std::find_if(tables.begin(), tables.end(), taken);
    if (it == tables.end()) return false;
    cd.top = {*it};
    cd.thisSize = (*it)->Size();
  }
  cd.thisRange = getKeyRange(cd.top);
  if (cd.nextLevel != cd.thisLevel) cd.bot = overlapping(*cd.nextLevel, cd.thisRange);
  cd.nextRange = cd.bot.empty() ? cd.thisRange : getKeyRange(cd.bot);
  if (cstatus_.compareAndAdd(thisAndNextLevelRLocked{}, cd)) return true;
  cd.top.clear();
  cd.bot.clear();
  return false;
}

}  // namespace kiv::qebdb
