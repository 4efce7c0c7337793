// Counters: values that only the caller moves, as int64 or float64.
#ifndef KIV_ETHDATA_METRICS_COUNTER_H_
#define KIV_ETHDATA_METRICS_COUNTER_H_

#include <atomic>
#include <cstdint>

#include "ethdata/metrics/metric.h"

namespace kiv::ethdata::metrics {

class Counter : public Metric {
 public:
  void Inc(int64_t n) { v_.fetch_add(n); }
  void Dec(int64_t n) { v_.fetch_sub(n); }
  void Clear() { v_.store(0); }
  int64_t Snapshot() const { return v_.load(); }

 private:
  std::atomic<int64_t> v_{0};
};

// The float64 is held as its bits.
class CounterFloat64 : public Metric {
 public:
  void Inc(double d);
  void Dec(double d) { Inc(-d); }
  void Clear() { v_.store(0); }
  double Snapshot() const;

 private:
  std::atomic<uint64_t> v_{0};
};

}  // namespace kiv::ethdata::metrics

#endif  // KIV_ETHDATA_METRICS_COUNTER_H_
