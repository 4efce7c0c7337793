// The time source of meters and samples: a monotonic nanosecond count. Tests
// pass their own clock to control elapsed time.
#ifndef KIV_ETHDATA_METRICS_CLOCK_H_
#define KIV_ETHDATA_METRICS_CLOCK_H_

#include <atomic>
#include <cstdint>
#include <memory>

namespace kiv::ethdata::metrics {

class Clock {
 public:
  virtual ~Clock() = default;
  // Nanoseconds since an arbitrary fixed origin; never decreases.
  virtual int64_t Now() const = 0;
};

// A clock that moves only when told, for tests and simulations.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(int64_t start = 0) : now_(start) {}
  int64_t Now() const override { return now_.load(); }
  void Set(int64_t nanos) { now_.store(nanos); }
  void Advance(int64_t nanos) { now_.fetch_add(nanos); }

 private:
  std::atomic<int64_t> now_;
};

// The process's steady clock.
std::shared_ptr<const Clock> SystemClock();

}  // namespace kiv::ethdata::metrics

#endif  // KIV_ETHDATA_METRICS_CLOCK_H_
