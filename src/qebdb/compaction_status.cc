/*
 * Keeps the record of compactions in flight. Admission checks both ranges of a claim and records
 * ranges, table ids and departing bytes under one exclusive hold of mu, so no other compactor can
 * slip in between; removal takes the same entries out and stops the process if one is missing.
 */
#include "qebdb/compaction_status.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include <fmt/format.h>

#include "qebdb/y/fail.h"

namespace kiv::qebdb {

bool levelCompactStatus::overlapsWith(const keyRange& dst) const {
  for (const keyRange& r : ranges) {
    if (r.overlapsWith(dst)) return true;
  }
  return false;
}

bool levelCompactStatus::remove(const keyRange& r) {
  const size_t before = ranges.size();
  std::erase_if(ranges, [&](const keyRange& x) { return x.equals(r); });
  return ranges.size() != before;
}

std::string levelCompactStatus::debug() const {
  std::string out;
  for (const keyRange& r : ranges) out += r.String();
  return out;
}

bool compactStatus::overlapsWith(int level, const keyRange& r) const {
  std::shared_lock l(mu);
  return levels.at(static_cast<size_t>(level)).overlapsWith(r);
}

int64_t compactStatus::delSize(int level) const {
  std::shared_lock l(mu);
  return levels.at(static_cast<size_t>(level)).delSize;
}

// Callers index levels with [] afterwards, which checks no bounds, so this must run first. With 7
// levels, 6 passes and 7 fails.
void compactStatus::checkLevels(const claim& c) const {
  const int n = static_cast<int>(levels.size());
  y::AssertTruef(c.thisLevel >= 0 && c.thisLevel < n, "Got level {}. Max levels: {}", c.thisLevel, n);
  // The next level is indexed as well; it must exist too.
  y::AssertTruef(c.nextLevel >= 0 && c.nextLevel < n, "Got level {}. Max levels: {}", c.nextLevel, n);
}

bool compactStatus::compareAndAdd(const claim& c) {
  std::unique_lock l(mu);
  checkLevels(c);
  levelCompactStatus& thisLevel = levels[static_cast<size_t>(c.thisLevel)];
  levelCompactStatus& nextLevel = levels[static_cast<size_t>(c.nextLevel)];
  // Both checks precede the first change, so a refusal leaves nothing to undo. These are the
  // per-level checks, which take no lock; compactStatus::overlapsWith would lock mu again and
  // deadlock.
  if (thisLevel.overlapsWith(c.thisRange)) return false;
  if (nextLevel.overlapsWith(c.nextRange)) return false;
  thisLevel.ranges.push_back(c.thisRange);
  nextLevel.ranges.push_back(c.nextRange);
  thisLevel.delSize += c.thisSize;
  tables.insert(c.ids.begin(), c.ids.end());
  return true;
}

void compactStatus::delete_(const claim& c) {
  std::unique_lock l(mu);
  checkLevels(c);
  levelCompactStatus& thisLevel = levels[static_cast<size_t>(c.thisLevel)];
  levelCompactStatus& nextLevel = levels[static_cast<size_t>(c.nextLevel)];
  thisLevel.delSize -= c.thisSize;
  bool found = thisLevel.remove(c.thisRange);
  // Equal ranges on one level need no second removal: the first dropped both copies, and another
  // would find nothing and look like an error.
  if (c.thisLevel != c.nextLevel && !c.nextRange.isEmpty()) {
    found = nextLevel.remove(c.nextRange) && found;
  }
  // The result is ignored because a merge within level 0 has an empty next range that was never
  // recorded.
  if (c.thisLevel == c.nextLevel && !c.nextRange.equals(c.thisRange)) {
    (void)thisLevel.remove(c.nextRange);
  }
  if (!found) {
    std::string out = fmt::format("Looking for: {} in this level {}.\n", c.thisRange.String(), c.thisLevel);
    out += fmt::format("This Level:\n{}\n", thisLevel.debug());
    out += "\n";
    out += fmt::format("Looking for: {} in next level {}.\n", c.nextRange.String(), c.nextLevel);
    out += fmt::format("Next Level:\n{}\n", nextLevel.debug());
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    y::Fatal("keyRange not found");
  }
  for (uint64_t id : c.ids) {
    // Ids are not checked on admission, so an id shared by two claims would surface here, at the
    // second removal.
    y::AssertTrue(tables.erase(id) == 1);
  }
}

}  // namespace kiv::qebdb
