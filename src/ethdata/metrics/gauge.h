// Gauges: the last value set, as int64, float64 or a set of labels.
#ifndef KIV_ETHDATA_METRICS_GAUGE_H_
#define KIV_ETHDATA_METRICS_GAUGE_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "ethdata/metrics/metric.h"

namespace kiv::ethdata::metrics {

class Registry;

class Gauge : public Metric {
 public:
  void Update(int64_t v) { v_.store(v); }
  void Inc(int64_t n) { v_.fetch_add(n); }
  void Dec(int64_t n) { v_.fetch_sub(n); }
  int64_t Snapshot() const { return v_.load(); }

 private:
  std::atomic<int64_t> v_{0};
};

// The float64 is held as its bits.
class GaugeFloat64 : public Metric {
 public:
  void Update(double v);
  double Snapshot() const;

 private:
  std::atomic<uint64_t> v_{0};
};

// Labels describing the process, such as versions.
class GaugeInfo : public Metric {
 public:
  using Value = std::map<std::string, std::string>;
  void Update(Value v);
  Value Snapshot() const;

 private:
  mutable std::mutex mu_;
  Value v_;
};

// A new gauge registered under `name` in `r` (DefaultRegistry when null).
// A failed registration is not reported; the gauge is returned either way.
std::shared_ptr<Gauge> NewRegisteredGauge(std::string_view name, Registry* r);

}  // namespace kiv::ethdata::metrics

#endif  // KIV_ETHDATA_METRICS_GAUGE_H_
