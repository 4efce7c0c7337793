// An exponentially weighted moving average of an event rate, ticked every
// five seconds.
#ifndef KIV_ETHDATA_METRICS_EWMA_H_
#define KIV_ETHDATA_METRICS_EWMA_H_

#include <atomic>
#include <cstdint>
#include <mutex>

namespace kiv::ethdata::metrics {

// The interval the averages assume between two ticks.
inline constexpr int64_t TickIntervalNanos = 5'000'000'000;

// The weight of one five-second tick in an average over `minutes`:
// 1 - e^(-5/60/minutes).
double TickAlpha(double minutes);

class EWMA {
 public:
  explicit EWMA(double alpha) : alpha_(alpha) {}
  EWMA(const EWMA&) = delete;
  EWMA& operator=(const EWMA&) = delete;

  // Counts n events towards the next tick.
  void Update(int64_t n) { uncounted_.fetch_add(n); }
  // Folds the events since the last tick into the rate: the first tick sets
  // the rate to the interval's rate, later ones move it by alpha towards it.
  void Tick();
  // Events per second.
  double Snapshot() const;

 private:
  double instantRate();

  std::atomic<int64_t> uncounted_{0};
  const double alpha_;
  std::atomic<uint64_t> rate_{0};  // float64 bits: events per nanosecond
  std::atomic<bool> init_{false};
  std::mutex mu_;
};

}  // namespace kiv::ethdata::metrics

#endif  // KIV_ETHDATA_METRICS_EWMA_H_
