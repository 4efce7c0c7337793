/*
 * Begin and Done calls feed a count per index, and the mark moves over the front of the sorted
 * counts as far as they are finished. The marking calls share one pattern: lock mu_, run apply,
 * unlock, then wake the waiters that apply handed over. WaitForMark reads the atomic mark first
 * and queues an event under the same lock when spinning was not enough.
 */
#include "qebdb/y/watermark.h"

#include <algorithm>
#include <iterator>

#include "qebdb/sync/select.h"
#include "qebdb/sync/spin_wait.h"
#include "qebdb/y/fail.h"

namespace kiv::qebdb::y {

namespace {

// Events are set outside the lock, so that woken waiters do not contend
// for it with the thread that woke them.
void wake(const std::vector<std::shared_ptr<sync::Event>>& woken) {
  for (const auto& w : woken) w->Set();
}

}  // namespace

void WaterMark::Init(sync::Closer& closer) { closer.Done(); }

// With 1 and 2 begun, Done(2) brings the count of 2 to zero but 1 still blocks the front; Done(1)
// then clears both and the mark jumps from 0 to 2.
void WaterMark::apply(uint64_t index, bool done, waiterList& woken) {
  const uint64_t doneUntil = doneUntil_.load(std::memory_order_relaxed);
  AssertTruef(doneUntil <= index, "Name: {} doneUntil: {}. Index: {}", Name, doneUntil, index);
  auto at = pending_.end();
  // An index above the newest pending one skips the search and is appended.
  if (!pending_.empty() && pending_.back().first >= index) {
    at = std::lower_bound(pending_.begin(), pending_.end(), index,
                          [](const std::pair<uint64_t, int64_t>& p, uint64_t i) { return p.first < i; });
  }
  if (at != pending_.end() && at->first == index) {
    at->second += done ? -1 : 1;
  } else {
    // A done that comes before its begin is entered as -1. Behind an unfinished lower index it
    // stays, and the begin later brings it to 0; at the front it moves the mark at once.
    pending_.insert(at, {index, done ? -1 : 1});
  }

  uint64_t until = doneUntil;
  size_t finished = 0;
  // A count below zero counts as done.
  while (finished < pending_.size() && pending_[finished].second <= 0) until = pending_[finished++].first;
  if (finished > 0) pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(finished));
  // Entries at the mark itself may have been erased, such as index 0 while the mark is 0. Nobody
  // queues for such an index, so there is no one to wake.
  if (until == doneUntil) return;
  doneUntil_.store(until, std::memory_order_release);
  while (!waiters_.empty() && waiters_.begin()->first <= until) {
    auto& list = waiters_.begin()->second;
    woken.insert(woken.end(), std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
    waiters_.erase(waiters_.begin());
  }
}

void WaterMark::Begin(uint64_t index) {
  waiterList woken;
  {
    std::lock_guard l(mu_);
    lastIndex_.store(index, std::memory_order_release);
    apply(index, false, woken);
  }
  wake(woken);
}

uint64_t WaterMark::BeginBelow(const std::atomic<uint64_t>& next) {
  waiterList woken;
  uint64_t index;
  {
    std::lock_guard l(mu_);
    index = next.load(std::memory_order_acquire) - 1;
    lastIndex_.store(index, std::memory_order_release);
    apply(index, false, woken);
  }
  wake(woken);
  return index;
}

void WaterMark::BeginMany(std::vector<uint64_t> indices) {
  waiterList woken;
  {
    std::lock_guard l(mu_);
    // The last listed index is recorded, not the largest: {2, 1} would leave 1.
    if (!indices.empty()) lastIndex_.store(indices.back(), std::memory_order_release);
    for (uint64_t idx : indices) apply(idx, false, woken);
  }
  wake(woken);
}

void WaterMark::Done(uint64_t index) {
  waiterList woken;
  {
    std::lock_guard l(mu_);
    apply(index, true, woken);
  }
  wake(woken);
}

void WaterMark::DoneMany(std::vector<uint64_t> indices) { DoneMany(std::span<const uint64_t>(indices)); }

void WaterMark::DoneMany(std::span<const uint64_t> indices) {
  if (indices.empty()) return;
  waiterList woken;
  {
    std::lock_guard l(mu_);
    for (uint64_t idx : indices) apply(idx, true, woken);
  }
  wake(woken);
}

void WaterMark::SetDoneUntil(uint64_t v) {
  std::lock_guard l(mu_);
  // Stores the mark alone: pending_ and waiters_ stay as they are, and a queued waiter is released
  // by a later move in apply.
  doneUntil_.store(v, std::memory_order_release);
}

Result<void> WaterMark::WaitForMark(const sync::Context& ctx, uint64_t index) {
  if (DoneUntil() >= index) return {};
  // Most waits are for a write in progress, which ends within microseconds.
  if (sync::spinUntil([&] { return DoneUntil() >= index; })) return {};
  // Shared, because wake may still call Set after this wait has given up and returned.
  auto waiter = std::make_shared<sync::Event>();
  {
    std::lock_guard l(mu_);
    // The mark may have passed index since the spin. Checking under the lock that apply needs
    // closes that gap; without it the event could be queued just after its wake-up and sleep on.
    if (DoneUntil() >= index) return {};
    waiters_[index].push_back(waiter);
  }
  if (sync::Select(sync::Fired(*waiter), sync::Done(ctx)) == 0) return {};
  {
    // A waiter that gave up is not kept until the mark passes its index.
    std::lock_guard l(mu_);
    // The list is gone if apply passed index just as ctx ended. Otherwise this event alone is
    // removed, since other waits may share the index.
    if (auto it = waiters_.find(index); it != waiters_.end()) {
      std::erase(it->second, waiter);
      if (it->second.empty()) waiters_.erase(it);
    }
  }
  return ctx.Err();
}

}  // namespace kiv::qebdb::y
