// The process's block workers, shared by every table builder: compression
// and encipherment of finished blocks run here while builders go on adding
// entries. Started on first use; the queue is bounded, so a builder whose
// blocks pile up waits.
#ifndef KIV_QEBDB_TABLE_BLOCK_WORKERS_H_
#define KIV_QEBDB_TABLE_BLOCK_WORKERS_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

namespace kiv::qebdb::table {

class Builder;
struct bblock;

class BlockWorkers {
 public:
  static BlockWorkers& Shared();

  // Queues a finished block; waits while the queue is full.
  void Submit(Builder* b, bblock* blk);

 private:
  explicit BlockWorkers(size_t threads);
  void Run();

  std::mutex mu_;
  std::condition_variable notEmpty_;
  std::condition_variable notFull_;
  std::deque<std::pair<Builder*, bblock*>> queue_;
  size_t capacity_;
};

}  // namespace kiv::qebdb::table

#endif  // KIV_QEBDB_TABLE_BLOCK_WORKERS_H_
