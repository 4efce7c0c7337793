// A count of running tasks that can be waited on until it is zero.
#ifndef KIV_QEBDB_SYNC_WAITGROUP_H_
#define KIV_QEBDB_SYNC_WAITGROUP_H_

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace kiv::qebdb::sync {

class WaitGroup {
 public:
  // A count below zero is a programming error and stops the process.
  void Add(int64_t delta);
  void Done() { Add(-1); }
  void Wait();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int64_t n_ = 0;
};

}  // namespace kiv::qebdb::sync

#endif  // KIV_QEBDB_SYNC_WAITGROUP_H_
