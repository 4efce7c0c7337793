/*
 * Sets a flag once and wakes its waiters, which sleep only after finding it unset.
 */
#include "qebdb/sync/event.h"

namespace kiv::qebdb::sync {

void Event::Set() {
  std::lock_guard<std::mutex> l(mu_);
  if (set_.load(std::memory_order_relaxed)) return;
  // Stored under mu_, so a waiter about to sleep cannot miss the notify.
  set_.store(true, std::memory_order_release);
  cv_.notify_all();
  NotifyLocked();
}

void Event::Wait() const {
  if (IsSet()) return;
  std::unique_lock<std::mutex> l(mu_);
  cv_.wait(l, [&] { return IsSet(); });
}

bool Event::WaitUntil(Clock::time_point deadline) const {
  if (IsSet()) return true;
  std::unique_lock<std::mutex> l(mu_);
  return cv_.wait_until(l, deadline, [&] { return IsSet(); });
}

}  // namespace kiv::qebdb::sync
