// The registry of named metrics and its summary of every metric's values.
#ifndef KIV_ETHDATA_METRICS_REGISTRY_H_
#define KIV_ETHDATA_METRICS_REGISTRY_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "errors/error.h"
#include "ethdata/metrics/metric.h"

namespace kiv::ethdata::metrics {

inline constexpr Sentinel ErrDuplicateMetric{"duplicate metric"};

// One summary value: none (a healthy check), an integer, a float or a text.
using Value = std::variant<std::nullptr_t, int64_t, double, std::string>;
using Values = std::map<std::string, Value>;

class Registry {
 public:
  virtual ~Registry() = default;
  // Calls f for each metric, on a copy of the entries, in no fixed order.
  virtual void Each(const std::function<void(const std::string&, const std::shared_ptr<Metric>&)>& f) const = 0;
  // The metric of that name, or null.
  virtual std::shared_ptr<Metric> Get(std::string_view name) const = 0;
  // The values of every metric by name and key.
  virtual std::map<std::string, Values> GetAll() const = 0;
  // The metric of that name; when there is none, the one `make` returns,
  // registered when it is of a kind the registry keeps.
  virtual std::shared_ptr<Metric> GetOrRegister(std::string_view name,
                                                const std::function<std::shared_ptr<Metric>()>& make) = 0;
  // Stores the metric under name. A taken name fails with
  // ErrDuplicateMetric; a null metric or one of another kind is ignored.
  virtual Result<void> Register(std::string_view name, std::shared_ptr<Metric> metric) = 0;
  // Runs every health check.
  virtual void RunHealthchecks() = 0;
  // Removes the metric of that name, stopping its meter if it has one.
  virtual void Unregister(std::string_view name) = 0;
};

// A registry safe for concurrent use. Kinds it keeps: Counter,
// CounterFloat64, Gauge, GaugeFloat64, GaugeInfo, Healthcheck, any
// Histogram, Meter, Timer, ResettingTimer.
class StandardRegistry final : public Registry {
 public:
  void Each(const std::function<void(const std::string&, const std::shared_ptr<Metric>&)>& f) const override;
  std::shared_ptr<Metric> Get(std::string_view name) const override;
  std::map<std::string, Values> GetAll() const override;
  std::shared_ptr<Metric> GetOrRegister(std::string_view name,
                                        const std::function<std::shared_ptr<Metric>()>& make) override;
  Result<void> Register(std::string_view name, std::shared_ptr<Metric> metric) override;
  void RunHealthchecks() override;
  void Unregister(std::string_view name) override;

  // GetAll as a JSON object with sorted keys. Fails on a value JSON cannot
  // hold (an infinite or NaN rate).
  Result<std::string> MarshalJSON() const;

 private:
  std::unordered_map<std::string, std::shared_ptr<Metric>> copyEntries() const;

  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<Metric>> metrics_;
};

// The process-wide registry, made by Init.
extern std::shared_ptr<StandardRegistry> DefaultRegistry;

}  // namespace kiv::ethdata::metrics

#endif  // KIV_ETHDATA_METRICS_REGISTRY_H_
