/*
 * A running read keeps its timestamp in a table slot or in the overflow list, and DoneUntil
 * combines the oldest of these with the newest timestamp begun. lastBegun_ and floor_ only rise.
 * The loads and stores left at the default sequentially consistent order are what let a scan and a
 * beginning read agree on who came first, so weakening one needs a fresh proof.
 */
#include "qebdb/y/read_mark.h"

#include <algorithm>

namespace kiv::qebdb::y {

namespace {

// Each thread starts looking for a free slot at a line of its own, so that
// reads on different threads write different cache lines.
int homeLine(int lines) {
  static std::atomic<int> next{0};
  thread_local const int home = next.fetch_add(1, std::memory_order_relaxed);
  return home % lines;
}

}  // namespace

ReadMark::Read ReadMark::take(uint64_t ts) {
  const int home = homeLine(kLines);
  for (int i = 0; i < kLines; ++i) {
    const int at = (home + i) % kLines;
    auto& slots = lines_[static_cast<size_t>(at)].slots;
    for (int s = 0; s < kSlotsPerLine; ++s) {
      auto& slot = slots[static_cast<size_t>(s)];
      uint64_t expected = kFree;
      if (slot.load(std::memory_order_relaxed) == kFree && slot.compare_exchange_strong(expected, ts)) {
        return {ts, at * kSlotsPerLine + s};
      }
    }
  }
  std::lock_guard l(overflowMu_);
  overflow_.insert(ts);
  overflowMin_.store(*overflow_.begin());
  return {ts, kOverflow};
}

void ReadMark::move(Read& r, uint64_t ts) {
  if (r.slot >= 0) {
    lines_[static_cast<size_t>(r.slot / kSlotsPerLine)].slots[static_cast<size_t>(r.slot % kSlotsPerLine)].store(ts);
  } else {
    std::lock_guard l(overflowMu_);
    // Erases by iterator, since erasing by value would drop every read at the same timestamp. The
    // minimum is stored only after the insert, so a scan sees the old or the new one, never a gap.
    overflow_.erase(overflow_.find(r.ts));
    overflow_.insert(ts);
    overflowMin_.store(*overflow_.begin());
  }
  r.ts = ts;
}

void ReadMark::raiseBegun(uint64_t ts) {
  // Raises to the maximum: a failed exchange reloads cur, and the loop ends once another thread
  // has stored ts or more.
  uint64_t cur = lastBegun_.load(std::memory_order_relaxed);
  while (cur < ts && !lastBegun_.compare_exchange_weak(cur, ts)) {
  }
}

ReadMark::Read ReadMark::BeginBelow(const std::atomic<uint64_t>& next) {
  // First a timestamp no DoneUntil has passed, then the real one: a scan
  // that saw neither read next before this read did.
  Read r = take(floor_.load());
  const uint64_t ts = next.load() - 1;
  // next was 0 and wrapped to the value that marks a free slot, so it cannot be held; the
  // placeholder is given back.
  if (ts == kFree) {
    Done(r);
    return {ts, kNone};
  }
  move(r, ts);
  raiseBegun(ts);
  return r;
}

ReadMark::Read ReadMark::Begin(uint64_t ts) {
  if (ts == kFree) return {ts, kNone};
  Read r = take(ts);
  // Must follow take. Raised first, a Begin(12) could let DoneUntil see 12 as newest while the
  // slot still looks free, and answer 12 with that read running.
  raiseBegun(ts);
  return r;
}

// The release order makes what the read did before ending visible to a scan that finds the slot
// free. A handle with kNone matches neither branch.
void ReadMark::Done(const Read& r) {
  if (r.slot >= 0) {
    lines_[static_cast<size_t>(r.slot / kSlotsPerLine)].slots[static_cast<size_t>(r.slot % kSlotsPerLine)].store(
        kFree, std::memory_order_release);
  } else if (r.slot == kOverflow) {
    std::lock_guard l(overflowMu_);
    overflow_.erase(overflow_.find(r.ts));
    overflowMin_.store(overflow_.empty() ? kFree : *overflow_.begin());
  }
}

void ReadMark::SetDoneUntil(uint64_t ts) {
  raiseBegun(ts);
  uint64_t f = floor_.load(std::memory_order_relaxed);
  while (f < ts && !floor_.compare_exchange_weak(f, ts)) {
  }
}

uint64_t ReadMark::DoneUntil() const {
  // Loaded before the slots: a read whose timestamp is included here already shows in the table.
  // With reads at 5 and 8 running, bound starts at 8 and oldest is 5, giving 4. An oldest of 0
  // gives 0 rather than wrapping.
  uint64_t bound = lastBegun_.load();
  uint64_t oldest = overflowMin_.load();
  for (const line& l : lines_) {
    for (const auto& s : l.slots) oldest = std::min(oldest, s.load());
  }
  if (oldest != kFree) bound = std::min(bound, oldest == 0 ? 0 : oldest - 1);
  uint64_t f = floor_.load();
  while (f < bound && !floor_.compare_exchange_weak(f, bound)) {
  }
  // After a successful exchange f still holds the old, lower floor; after losing to a higher one
  // it holds that. The maximum is right in both cases.
  return std::max(f, bound);
}

}  // namespace kiv::qebdb::y
