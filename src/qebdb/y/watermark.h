// WaterMark tracks how far a stream of numbered operations has completed
// when they finish out of order: DoneUntil is the highest index such that it
// and every lower begun index are done. One processing task owns the
// pending counts; everything else only queues marks.
#ifndef KIV_QEBDB_Y_WATERMARK_H_
#define KIV_QEBDB_Y_WATERMARK_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "errors/error.h"
#include "qebdb/sync/chan.h"
#include "qebdb/sync/closer.h"
#include "qebdb/sync/context.h"
#include "qebdb/sync/event.h"

namespace kiv::qebdb::y {

class WaterMark {
 public:
  explicit WaterMark(std::string name) : Name(std::move(name)) {}
  WaterMark(const WaterMark&) = delete;
  WaterMark& operator=(const WaterMark&) = delete;

  // Starts the processing task, which runs until the closer signals and
  // then reports done on it; the caller has counted it in the closer. The
  // owner stops using the watermark before it signals.
  void Init(sync::Closer& closer);

  // Queue a mark; each waits while the queue (room for 100) is full.
  void Begin(uint64_t index);
  void BeginMany(std::vector<uint64_t> indices);
  void Done(uint64_t index);
  void DoneMany(std::vector<uint64_t> indices);

  uint64_t DoneUntil() const { return doneUntil_.load(std::memory_order_acquire); }
  uint64_t LastIndex() const { return lastIndex_.load(std::memory_order_acquire); }
  void SetDoneUntil(uint64_t v) { doneUntil_.store(v, std::memory_order_release); }

  // Returns at once when DoneUntil >= index; otherwise waits until it is,
  // or until ctx ends (ctx's error; the waiter stays registered).
  Result<void> WaitForMark(const sync::Context& ctx, uint64_t index);

  const std::string Name;  // used only in the fatal message

 private:
  struct mark {
    uint64_t index = 0;
    std::shared_ptr<sync::Event> waiter;
    std::vector<uint64_t> indices;
    bool done = false;
  };

  void send(uint64_t index, std::vector<uint64_t> indices, bool done, std::shared_ptr<sync::Event> waiter);
  void process(sync::Closer& closer);

  std::atomic<uint64_t> doneUntil_{0};
  std::atomic<uint64_t> lastIndex_{0};
  sync::Chan<mark> markCh_{100};
};

}  // namespace kiv::qebdb::y

#endif  // KIV_QEBDB_Y_WATERMARK_H_
