#include "qebdb/table/block_workers.h"

#include <algorithm>
#include <thread>

#include "qebdb/table/builder.h"

namespace kiv::qebdb::table {

BlockWorkers& BlockWorkers::Shared() {
  // Never destroyed: its threads live as long as the process.
  static BlockWorkers* w = new BlockWorkers(std::max(1u, std::thread::hardware_concurrency()));
  return *w;
}

BlockWorkers::BlockWorkers(size_t threads) : capacity_(4 * threads) {
  for (size_t i = 0; i < threads; ++i) std::thread([this] { Run(); }).detach();
}

void BlockWorkers::Submit(Builder* b, bblock* blk) {
  {
    std::unique_lock lock(mu_);
    notFull_.wait(lock, [&] { return queue_.size() < capacity_; });
    queue_.emplace_back(b, blk);
  }
  notEmpty_.notify_one();
}

void BlockWorkers::Run() {
  for (;;) {
    std::pair<Builder*, bblock*> job;
    {
      std::unique_lock lock(mu_);
      notEmpty_.wait(lock, [&] { return !queue_.empty(); });
      job = queue_.front();
      queue_.pop_front();
    }
    notFull_.notify_one();
    job.first->handleBlock(job.second);
  }
}

}  // namespace kiv::qebdb::table
