// A timer: durations in a histogram over a decaying sample, and a meter of
// how often they occur.
#ifndef KIV_ETHDATA_METRICS_TIMER_H_
#define KIV_ETHDATA_METRICS_TIMER_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "ethdata/metrics/clock.h"
#include "ethdata/metrics/histogram.h"
#include "ethdata/metrics/meter.h"
#include "ethdata/metrics/metric.h"

namespace kiv::ethdata::metrics {

class Registry;

struct TimerSnapshot {
  std::shared_ptr<HistogramSnapshot> histogram;
  MeterSnapshot meter;

  // The histogram's count.
  int64_t Count() const { return histogram->Count(); }
};

class Timer : public Metric {
 public:
  Timer(std::shared_ptr<Histogram> histogram, std::shared_ptr<Meter> meter)
      : histogram_(std::move(histogram)), meter_(std::move(meter)) {}

  // Records one duration in nanoseconds.
  void Update(int64_t nanos);
  TimerSnapshot Snapshot() const;
  // Stops the meter.
  void Stop();

 private:
  std::shared_ptr<Histogram> histogram_;
  std::shared_ptr<Meter> meter_;
  mutable std::mutex mu_;
};

// A histogram over NewExpDecaySample(1028, 0.015) and a NewMeter, both on
// `clock` (the system clock when null).
std::shared_ptr<Timer> NewTimer(std::shared_ptr<const Clock> clock = nullptr);
// A new timer registered under `name` in `r` (DefaultRegistry when null);
// a failed registration is not reported.
std::shared_ptr<Timer> NewRegisteredTimer(std::string_view name, Registry* r);

}  // namespace kiv::ethdata::metrics

#endif  // KIV_ETHDATA_METRICS_TIMER_H_
