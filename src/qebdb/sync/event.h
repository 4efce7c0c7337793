// A one-shot signal: once set it stays set, and every wait on it returns.
#ifndef KIV_QEBDB_SYNC_EVENT_H_
#define KIV_QEBDB_SYNC_EVENT_H_

#include <atomic>
#include <chrono>
#include <condition_variable>

#include "qebdb/sync/waiter.h"

namespace kiv::qebdb::sync {

using Clock = std::chrono::steady_clock;

class Event : public detail::Waitable {
 public:
  // Idempotent.
  void Set();
  bool IsSet() const { return set_.load(std::memory_order_acquire); }
  void Wait() const;
  // False when the deadline passed first.
  bool WaitUntil(Clock::time_point deadline) const;

 private:
  std::atomic<bool> set_{false};
  mutable std::condition_variable cv_;
};

}  // namespace kiv::qebdb::sync

#endif  // KIV_QEBDB_SYNC_EVENT_H_
