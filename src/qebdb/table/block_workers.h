// The process's block workers, shared by every table builder: compression
// and encipherment of finished blocks run here while builders go on adding
// entries. Started on first use. Blocks are handed over a few at a time,
// and an idle worker spins briefly before it sleeps, because waking a
// sleeping thread costs more than compressing a small block.
#ifndef KIV_QEBDB_TABLE_BLOCK_WORKERS_H_
#define KIV_QEBDB_TABLE_BLOCK_WORKERS_H_

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

namespace kiv::qebdb::table {

class Builder;
struct bblock;

inline constexpr size_t kBlocksPerJob = 8;

struct BlockJob {
  Builder* builder = nullptr;
  std::array<bblock*, kBlocksPerJob> blocks{};
  size_t n = 0;
};

class BlockWorkers {
 public:
  static BlockWorkers& Shared();

  // Queues finished blocks; waits while the queue is full.
  void Submit(const BlockJob& job);
  size_t Threads() const { return threads_; }

 private:
  explicit BlockWorkers(size_t threads);
  void Run();

  const size_t threads_;
  const size_t capacity_;  // jobs
  std::mutex mu_;
  std::condition_variable notEmpty_;
  std::condition_variable notFull_;
  std::deque<BlockJob> queue_;
  int sleepers_ = 0;         // under mu_
  int waitingProducers_ = 0;  // under mu_
  std::atomic<size_t> queued_{0};
  std::atomic<int> spinning_{0};
};

}  // namespace kiv::qebdb::table

#endif  // KIV_QEBDB_TABLE_BLOCK_WORKERS_H_
