// A timer that keeps every duration since its last snapshot, for callers that
// summarise each interval themselves.
#ifndef KIV_ETHDATA_METRICS_RESETTING_TIMER_H_
#define KIV_ETHDATA_METRICS_RESETTING_TIMER_H_

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "ethdata/metrics/metric.h"

namespace kiv::ethdata::metrics {

class ResettingTimer : public Metric {
 public:
  void Update(int64_t nanos) {
    std::lock_guard lock(mu_);
    values_.push_back(nanos);
  }
  // The durations recorded since the last call; the timer starts afresh.
  std::vector<int64_t> Snapshot() {
    std::lock_guard lock(mu_);
    return std::exchange(values_, {});
  }

 private:
  std::mutex mu_;
  std::vector<int64_t> values_;
};

}  // namespace kiv::ethdata::metrics

#endif  // KIV_ETHDATA_METRICS_RESETTING_TIMER_H_
