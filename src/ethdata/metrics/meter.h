// A meter: an event count with its mean rate and moving averages over one,
// five and fifteen minutes. The rates move only when the meter is ticked;
// no ticking task runs in this library, so by default they stay 0.
#ifndef KIV_ETHDATA_METRICS_METER_H_
#define KIV_ETHDATA_METRICS_METER_H_

#include <atomic>
#include <cstdint>
#include <memory>

#include "ethdata/metrics/clock.h"
#include "ethdata/metrics/ewma.h"
#include "ethdata/metrics/metric.h"

namespace kiv::ethdata::metrics {

struct MeterSnapshot {
  int64_t count = 0;
  double rate1 = 0, rate5 = 0, rate15 = 0;  // per second
  double rateMean = 0;                      // per second

  int64_t Count() const { return count; }
  double Rate1() const { return rate1; }
  double Rate5() const { return rate5; }
  double Rate15() const { return rate15; }
  double RateMean() const { return rateMean; }
};

class Meter : public Metric {
 public:
  explicit Meter(std::shared_ptr<const Clock> clock);
  Meter(const Meter&) = delete;
  Meter& operator=(const Meter&) = delete;

  // Counts n events; they join the count at the next tick.
  void Mark(int64_t n) { uncounted_.fetch_add(n); }
  // The count includes the events not yet ticked.
  MeterSnapshot Snapshot() const;
  // Folds the marked events into the count, the mean rate and the averages;
  // meant to run every five seconds.
  void Tick();
  // Takes the meter out of the ticking set.
  void Stop();

 private:
  std::atomic<int64_t> count_{0};
  std::atomic<int64_t> uncounted_{0};
  std::atomic<uint64_t> rateMean_{0};  // float64 bits
  EWMA a1_, a5_, a15_;
  std::shared_ptr<const Clock> clock_;
  const int64_t startTime_;
  std::atomic<bool> stopped_{false};
};

// A meter added to the ticking set. A null clock is the system clock.
std::shared_ptr<Meter> NewMeter(std::shared_ptr<const Clock> clock = nullptr);

namespace detail {
// The number of meters in the ticking set.
size_t arbiterSize();
// Empties the ticking set (start-up).
void resetArbiter();
}  // namespace detail

}  // namespace kiv::ethdata::metrics

#endif  // KIV_ETHDATA_METRICS_METER_H_
