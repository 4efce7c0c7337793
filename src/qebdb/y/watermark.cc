#include "qebdb/y/watermark.h"

#include <algorithm>

#include "qebdb/sync/select.h"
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

void WaterMark::apply(uint64_t index, bool done, waiterList& woken) {
  const uint64_t doneUntil = doneUntil_.load(std::memory_order_relaxed);
  AssertTruef(doneUntil <= index, "Name: {} doneUntil: {}. Index: {}", Name, doneUntil, index);
  pending_[index] += done ? -1 : 1;

  uint64_t until = doneUntil;
  while (!pending_.empty()) {
    auto front = pending_.begin();
    if (front->second > 0) break;  // a count below zero counts as done
    until = front->first;
    pending_.erase(front);
  }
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

void WaterMark::BeginMany(std::vector<uint64_t> indices) {
  waiterList woken;
  {
    std::lock_guard l(mu_);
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

void WaterMark::DoneMany(std::vector<uint64_t> indices) {
  waiterList woken;
  {
    std::lock_guard l(mu_);
    for (uint64_t idx : indices) apply(idx, true, woken);
  }
  wake(woken);
}

void WaterMark::SetDoneUntil(uint64_t v) {
  std::lock_guard l(mu_);
  doneUntil_.store(v, std::memory_order_release);
}

Result<void> WaterMark::WaitForMark(const sync::Context& ctx, uint64_t index) {
  if (DoneUntil() >= index) return {};
  auto waiter = std::make_shared<sync::Event>();
  {
    std::lock_guard l(mu_);
    if (DoneUntil() >= index) return {};
    waiters_[index].push_back(waiter);
  }
  if (sync::Select(sync::Fired(*waiter), sync::Done(ctx)) == 0) return {};
  {
    // A waiter that gave up is not kept until the mark passes its index.
    std::lock_guard l(mu_);
    if (auto it = waiters_.find(index); it != waiters_.end()) {
      std::erase(it->second, waiter);
      if (it->second.empty()) waiters_.erase(it);
    }
  }
  return ctx.Err();
}

}  // namespace kiv::qebdb::y
