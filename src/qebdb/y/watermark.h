// WaterMark tracks how far a stream of numbered operations has completed
// when they finish out of order: DoneUntil is the highest index such that it
// and every lower begun index are done. Marks are applied in the caller's
// thread under a short lock: a hand-off to another thread per mark costs
// more than the bookkeeping itself. The indices pending are few and mostly
// the newest, so they are kept in a sorted array that is searched from the
// end and needs no allocation once it has grown.
#ifndef KIV_QEBDB_Y_WATERMARK_H_
#define KIV_QEBDB_Y_WATERMARK_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "errors/error.h"
#include "qebdb/sync/closer.h"
#include "qebdb/sync/context.h"
#include "qebdb/sync/event.h"
#include "qebdb/sync/short_mutex.h"

namespace kiv::qebdb::y {

class WaterMark {
 public:
  explicit WaterMark(std::string name) : Name(std::move(name)) {}
  WaterMark(const WaterMark&) = delete;
  WaterMark& operator=(const WaterMark&) = delete;

  // The watermark runs no task of its own: this reports done on the closer
  // at once, for owners that counted one.
  void Init(sync::Closer& closer);

  void Begin(uint64_t index);
  // Begins next - 1, read under the watermark's lock, and returns it: the
  // index cannot fall behind DoneUntil meanwhile, whatever changes next.
  uint64_t BeginBelow(const std::atomic<uint64_t>& next);
  void BeginMany(std::vector<uint64_t> indices);
  void Done(uint64_t index);
  void DoneMany(std::vector<uint64_t> indices);
  void DoneMany(std::span<const uint64_t> indices);

  uint64_t DoneUntil() const { return doneUntil_.load(std::memory_order_acquire); }
  uint64_t LastIndex() const { return lastIndex_.load(std::memory_order_acquire); }
  void SetDoneUntil(uint64_t v);

  // Returns at once when DoneUntil >= index; otherwise waits until it is,
  // or until ctx ends (ctx's error). A short wait is spun out before the
  // waiter goes to sleep.
  Result<void> WaitForMark(const sync::Context& ctx, uint64_t index);

  const std::string Name;  // used only in the fatal message

 private:
  using waiterList = std::vector<std::shared_ptr<sync::Event>>;

  // Under mu_: counts index and moves doneUntil_ over the finished front,
  // moving the waiters it passes into woken.
  void apply(uint64_t index, bool done, waiterList& woken);

  sync::shortMutex mu_;
  // Begun minus done, per index at or above doneUntil_, by index.
  std::vector<std::pair<uint64_t, int64_t>> pending_;
  std::map<uint64_t, waiterList> waiters_;  // by the index they wait for
  std::atomic<uint64_t> doneUntil_{0};      // written under mu_
  std::atomic<uint64_t> lastIndex_{0};
};

}  // namespace kiv::qebdb::y

#endif  // KIV_QEBDB_Y_WATERMARK_H_
