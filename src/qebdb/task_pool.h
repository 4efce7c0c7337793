// A few worker threads for short background jobs (iterators' value reads
// ahead), started on first use and stopped when the pool goes.
#ifndef KIV_QEBDB_TASK_POOL_H_
#define KIV_QEBDB_TASK_POOL_H_

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kiv::qebdb {

class taskPool {
 public:
  explicit taskPool(size_t workers) : max_(workers == 0 ? 1 : workers) {}
  // Runs the jobs still queued, then joins the workers.
  ~taskPool();
  taskPool(const taskPool&) = delete;
  taskPool& operator=(const taskPool&) = delete;

  // Queues job; a worker runs it soon.
  void Submit(std::function<void()> job);

 private:
  void run();

  const size_t max_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> workers_;
  size_t idle_ = 0;
  bool stop_ = false;
};

}  // namespace kiv::qebdb

#endif  // KIV_QEBDB_TASK_POOL_H_
