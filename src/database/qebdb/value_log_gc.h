// The adapter's value-log garbage-collection task: on every tick, one
// collection when the value log has grown past 1 GiB.
#ifndef KIV_DATABASE_QEBDB_VALUE_LOG_GC_H_
#define KIV_DATABASE_QEBDB_VALUE_LOG_GC_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace kiv::database::qebdb {

inline constexpr std::chrono::seconds gcInterval{300};
inline constexpr int64_t gcThreshold = int64_t{1} << 30;  // bytes; strictly more is collected
inline constexpr double gcDiscardRatio = 0.5;

// Whether a tick collects: a value log larger than gcThreshold, on disk.
inline bool shouldCollect(int64_t vlogBytes, bool inMemory) { return !inMemory && vlogBytes > gcThreshold; }

class valueLogGC {
 public:
  // vlogBytes reads the value log's size; collect runs one collection
  // with the discard ratio (its outcome is the store's business).
  valueLogGC(std::function<int64_t()> vlogBytes, std::function<void(double)> collect, bool inMemory);
  ~valueLogGC() { Stop(); }
  valueLogGC(const valueLogGC&) = delete;
  valueLogGC& operator=(const valueLogGC&) = delete;

  // Starts the task, ticking every `every`.
  void Start(std::chrono::nanoseconds every = gcInterval);
  // One tick's work.
  void Tick();
  // Ends the task and waits for a collection in progress; afterwards the
  // functions are never called again. Any number of times.
  void Stop();

 private:
  std::function<int64_t()> vlogBytes_;
  std::function<void(double)> collect_;
  bool inMemory_;
  std::jthread task_;
};

}  // namespace kiv::database::qebdb

#endif  // KIV_DATABASE_QEBDB_VALUE_LOG_GC_H_
