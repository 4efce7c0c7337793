// The compactor tasks and one compaction attempt.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <fmt/format.h>

#include "qebdb/errors.h"
#include "qebdb/levels.h"
#include "qebdb/sync/select.h"
#include "qebdb/tracer.h"
#include "qebdb/y/fail.h"
#include "qebdb/y/rand.h"

namespace kiv::qebdb {

namespace {

using Clock = sync::Clock;

constexpr auto kTick = std::chrono::milliseconds(50);
constexpr uint64_t kMaxStartDelayMs = 1000;
// Compactor 2 tries the last level every 200 ticks (10 s) when asked to.
constexpr int kLastLevelCompactor = 2;
constexpr int kLastLevelEvery = 200;

// Compactor 0 looks at level 0 first, whatever its score.
void moveL0toFront(std::vector<compactionPriority>& prios) {
  auto it = std::find_if(prios.begin(), prios.end(), [](const compactionPriority& p) { return p.level == 0; });
  // Rotating, rather than swapping, keeps the other levels in their order: 3, 0, 5 becomes 0, 3,
  // 5.
  if (it != prios.end() && it != prios.begin()) std::rotate(prios.begin(), it, it + 1);
}

// Runs a picked compaction in span, with the attributes tracers see.
Result<void> runTraced(ScopedSpan& span, compactDef& cd, const std::function<Result<void>()>& run) {
  // The description is formatted only when a tracer listens. The table counts below are set on
  // success alone.
  if (span.active()) span.SetAttribute("Compaction", fmt::format("{}", cd));
  Result<void> r = run();
  if (r) {
    span.SetAttribute("Top tables count", static_cast<int64_t>(cd.top.size()));
    span.SetAttribute("Bottom tables count", static_cast<int64_t>(cd.bot.size()));
  }
  return r;
}

// Shared by the whole process and not owned. It points into the innermost living
// ScopedCompactionHook, or is null when there is none.
std::atomic<const compactionHook*> pickedHook{nullptr};

}  // namespace

// The previous pointer is kept so that scopes can nest. They must end in the reverse order of
// their start, or the destructor puts back a pointer to a hook that is gone.
ScopedCompactionHook::ScopedCompactionHook(compactionHook hook)
    : hook_(std::move(hook)), prev_(pickedHook.exchange(&hook_, std::memory_order_acq_rel)) {}

ScopedCompactionHook::~ScopedCompactionHook() { pickedHook.store(prev_, std::memory_order_release); }

void levelsController::startCompact(sync::Closer& closer) {
  const int n = static_cast<int>(opt_.NumCompactors);
  // The caller's closer already counts one task, so four compactors add three. Each task calls
  // Done once.
  closer.AddRunning(n - 1);
  // Nothing joins these threads, so this object and the closer must outlive them. Waiting on the
  // closer is how a shutdown knows they have finished.
  for (int i = 0; i < n; ++i) std::thread([this, i, &closer] { runCompactor(i, closer); }).detach();
}

void levelsController::runCompactor(int id, sync::Closer& closer) {
  // Declared first, so that reporting done is the last thing the task does.
  struct reportDone {
    sync::Closer& c;
    ~reportDone() { c.Done(); }
  } done{closer};

  // Random start delays spread the compactors' ticks apart.
  const auto delay = std::chrono::milliseconds(y::RandUint64n(kMaxStartDelayMs));
  // Result 0 is the closer's signal, so a shutdown also cuts the start delay short.
  if (sync::SelectUntil(Clock::now() + delay, sync::Done(closer.Ctx())) == 0) return;

  std::vector<compactionPriority> kept;
  int count = 0;
  Clock::time_point next = Clock::now() + kTick;
  for (;;) {
    if (sync::SelectUntil(next, sync::Done(closer.Ctx())) == 0) return;
    // Ticks missed during a long compaction are dropped. If the tick due at 150 ms is taken at 600
    // ms, the next is due at 600, not 200.
    next = std::max(next + kTick, Clock::now());
    ++count;
    if (opt_.LmaxCompaction && id == kLastLevelCompactor && count >= kLastLevelEvery) {
      // Goes straight to doCompact, so the zero score is not held against the threshold below.
      compactionPriority p{.level = numLevels() - 1, .score = 0, .adjusted = 0, .dropPrefixes = {},
                           .t = levelTargets()};
      auto r = doCompact(id, std::move(p));
      if (!r && !Is(r.error(), errFillTables)) opt_.Warningf("While running doCompact: {}\n", r.error().message());
      count = 0;
      continue;
    }
    std::vector<compactionPriority> prios = pickCompactLevels(std::move(kept));
    if (id == 0) moveL0toFront(prios);
    for (const compactionPriority& p : prios) {
      // Stops at the first level below 1.0 instead of skipping it, which relies on the order of
      // the list. Compactor 0 tries level 0 even below that.
      if (!(id == 0 && p.level == 0) && p.adjusted < 1.0) break;
      auto r = doCompact(id, p);
      // One success ends the tick, because it changes the levels and the scores have to be worked
      // out again. A failure moves on to the next level.
      if (r) break;
      if (Is(r.error(), errFillTables)) continue;
      opt_.Warningf("While running doCompact: {}\n", r.error().message());
    }
    kept = std::move(prios);
  }
}

int levelsController::levelZeroTarget(const targets& t) const {
  // The first level that holds data, when one above the base level does:
  // newer data must not pass below older versions of its keys.
  for (int i = 1; i < t.baseLevel; ++i) {
    // With base level 4 and tables in levels 2 and 3 this gives 2. With levels 1 to 3 empty it
    // gives 4.
    if (level(i).numTables() > 0) return i;
  }
  return t.baseLevel;
}

Result<void> levelsController::doCompact(int id, compactionPriority p) {
  const int l = p.level;
  y::AssertTrue(l >= 0 && l < numLevels());
  // A base level of 0 marks targets that the caller left unset.
  if (p.t.baseLevel == 0) p.t = levelTargets();
  ScopedSpan span("Vedada.Compaction");

  compactDef cd;
  cd.compactorId = id;
  cd.t = p.t;
  cd.dropPrefixes = p.dropPrefixes;
  // Moved last, since the lines above still read p.
  cd.p = std::move(p);
  cd.thisLevel = &level(l);
  bool picked;
  if (l == 0) {
    cd.nextLevel = &level(levelZeroTarget(cd.t));
    picked = fillTablesL0(cd);
  } else {
    // The last level has none below it, so it is compacted into itself.
    cd.nextLevel = cd.thisLevel->isLastLevel() ? cd.thisLevel : &level(l + 1);
    picked = fillTables(cd);
  }
  if (!picked) return Fail(errFillTables);
  return runTraced(span, cd, [&] { return runPicked(id, cd); });
}

// Takes the same route as doCompact, but the caller's predicate decides which tables take part and
// the targets are always fresh.
Result<void> levelsController::compactChosen(int id, int l, const std::function<bool(const table::Table&)>& chosen) {
  y::AssertTrue(l >= 0 && l < numLevels());
  ScopedSpan span("Vedada.Compaction");
  compactDef cd;
  cd.compactorId = id;
  cd.t = levelTargets();
  cd.p = compactionPriority{.level = l, .score = 0, .adjusted = 0, .dropPrefixes = {}, .t = cd.t};
  cd.thisLevel = &level(l);
  if (l == 0) {
    cd.nextLevel = &level(levelZeroTarget(cd.t));
  } else {
    cd.nextLevel = cd.thisLevel->isLastLevel() ? cd.thisLevel : &level(l + 1);
  }
  if (!fillTablesChosen(cd, chosen)) return Fail(errFillTables);
  return runTraced(span, cd, [&] { return runPicked(id, cd); });
}

// Expects a cd whose tables were picked successfully. Its entry in cstatus_ is removed on every
// way out, failure included, so that later picks are not blocked by it.
Result<void> levelsController::runPicked(int id, compactDef& cd) {
  struct leaveStatus {
    compactStatus& s;
    const compactDef& cd;
    ~leaveStatus() { s.delete_(cd); }
  } leave{cstatus_, cd};
  // Called on the compacting thread, after the tables are picked and before any work on them, so a
  // hook that blocks holds the compaction at this point.
  if (const compactionHook* h = pickedHook.load(std::memory_order_acquire)) (*h)(cd);

  if (auto r = runCompactDef(id, cd.thisLevel->level, cd); !r) {
    opt_.Warningf("[Compactor: {}] LOG Compact FAILED with error: {}: {}", id, r.error().message(), cd);
    return r;
  }
  opt_.Debugf("[Compactor: {}] Compaction for level: {} DONE", id, cd.thisLevel->level);
  return {};
}

}  // namespace kiv::qebdb
