// A health check: a function that marks its check healthy or not.
#ifndef KIV_ETHDATA_METRICS_HEALTHCHECK_H_
#define KIV_ETHDATA_METRICS_HEALTHCHECK_H_

#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "errors/error.h"
#include "ethdata/metrics/metric.h"

namespace kiv::ethdata::metrics {

class Healthcheck : public Metric {
 public:
  using CheckFunc = std::function<void(Healthcheck&)>;
  explicit Healthcheck(CheckFunc f) : f_(std::move(f)) {}

  // Runs the check function, which calls Healthy or Unhealthy.
  void Check();
  // The error of the last Unhealthy, none after Healthy.
  std::optional<Error> Err() const;
  void Healthy();
  void Unhealthy(Error err);

 private:
  mutable std::mutex mu_;
  std::optional<Error> err_;
  CheckFunc f_;
};

}  // namespace kiv::ethdata::metrics

#endif  // KIV_ETHDATA_METRICS_HEALTHCHECK_H_
