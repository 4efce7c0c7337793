/*
 * Keeps a task count under one mutex and wakes waiters at exactly 0, so Wait before any Add
 * returns immediately.
 */
#include "qebdb/sync/waitgroup.h"

#include "errors/panic.h"

namespace kiv::qebdb::sync {

void WaitGroup::Add(int64_t delta) {
  std::lock_guard<std::mutex> l(mu_);
  n_ += delta;
  if (n_ < 0) Panic("sync: negative WaitGroup counter");
  if (n_ == 0) cv_.notify_all();
}

void WaitGroup::Wait() {
  std::unique_lock<std::mutex> l(mu_);
  cv_.wait(l, [&] { return n_ == 0; });
}

}  // namespace kiv::qebdb::sync
