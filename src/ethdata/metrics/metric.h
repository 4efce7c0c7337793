// The common base of the metric kinds a registry accepts.
#ifndef KIV_ETHDATA_METRICS_METRIC_H_
#define KIV_ETHDATA_METRICS_METRIC_H_

namespace kiv::ethdata::metrics {

class Metric {
 public:
  virtual ~Metric() = default;
};

}  // namespace kiv::ethdata::metrics

#endif  // KIV_ETHDATA_METRICS_METRIC_H_
