/*
 * Runs queued jobs in order of arrival on up to max_ threads, with the queue, the idle count and
 * the stop flag guarded by mu_.
 */
#include "qebdb/task_pool.h"

#include <utility>

namespace kiv::qebdb {

taskPool::~taskPool() {
  {
    std::lock_guard l(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  // Joined without mu_, which the workers need to empty the queue.
  for (std::thread& t : workers_) t.join();
}

void taskPool::Submit(std::function<void()> job) {
  std::unique_lock l(mu_);
  jobs_.push_back(std::move(job));
  if (idle_ == 0 && workers_.size() < max_) {
    workers_.emplace_back([this] { run(); });
    // No notify needed: the new worker looks at the queue before it waits.
    return;
  }
  l.unlock();
  cv_.notify_one();
}

void taskPool::run() {
  std::unique_lock l(mu_);
  for (;;) {
    if (!jobs_.empty()) {
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      // Unlocked while the job runs, so a job may itself call Submit.
      l.unlock();
      job();
      l.lock();
      continue;
    }
    if (stop_) return;
    ++idle_;
    cv_.wait(l, [&] { return stop_ || !jobs_.empty(); });
    --idle_;
  }
}

}  // namespace kiv::qebdb
