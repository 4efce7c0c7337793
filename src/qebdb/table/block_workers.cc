#include "qebdb/table/block_workers.h"

#include <algorithm>
#include <thread>

#include "qebdb/table/builder.h"

namespace kiv::qebdb::table {

namespace {

// About 50 microseconds of waiting for the next job before sleeping.
constexpr int kSpins = 2000;

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

BlockWorkers& BlockWorkers::Shared() {
  // Never destroyed: its threads live as long as the process.
  static BlockWorkers* w = new BlockWorkers(std::max(1u, std::thread::hardware_concurrency()));
  return *w;
}

BlockWorkers::BlockWorkers(size_t threads) : threads_(threads), capacity_(4 * threads) {
  for (size_t i = 0; i < threads; ++i) std::thread([this] { Run(); }).detach();
}

void BlockWorkers::Submit(const BlockJob& job) {
  bool wake;
  {
    std::unique_lock lock(mu_);
    if (queue_.size() >= capacity_) {
      ++waitingProducers_;
      notFull_.wait(lock, [&] { return queue_.size() < capacity_; });
      --waitingProducers_;
    }
    queue_.push_back(job);
    queued_.fetch_add(1, std::memory_order_release);
    // A spinning worker takes the job without being woken.
    wake = sleepers_ > 0 && spinning_.load(std::memory_order_acquire) == 0;
  }
  if (wake) notEmpty_.notify_one();
}

void BlockWorkers::Run() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (queue_.empty()) {
      lock.unlock();
      spinning_.fetch_add(1, std::memory_order_acq_rel);
      for (int i = 0; i < kSpins && queued_.load(std::memory_order_acquire) == 0; ++i) CpuRelax();
      spinning_.fetch_sub(1, std::memory_order_acq_rel);
      lock.lock();
      if (queue_.empty()) {
        ++sleepers_;
        notEmpty_.wait(lock, [&] { return !queue_.empty(); });
        --sleepers_;
      }
    }
    const BlockJob job = queue_.front();
    queue_.pop_front();
    queued_.fetch_sub(1, std::memory_order_relaxed);
    // More work than this worker: wake a sleeping one to share it.
    const bool more = !queue_.empty() && sleepers_ > 0;
    const bool producer = waitingProducers_ > 0;
    lock.unlock();
    if (more) notEmpty_.notify_one();
    if (producer) notFull_.notify_one();
    for (size_t i = 0; i < job.n; ++i) job.builder->handleBlock(job.blocks[i]);
    job.builder->blocksDone(job.n);
    lock.lock();
  }
}

}  // namespace kiv::qebdb::table
