// Metrics defaults: the registry interfaces, a no-op registry and factory
// installed at start-up, metric type names and the name patterns.
#ifndef KIV_METRIC_METRIC_H_
#define KIV_METRIC_METRIC_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

#include "errors/error.h"
#include "timer/time.h"

namespace kiv::metric {

// The fixed underlying type makes a cast from any int well defined, so an unknown number can be
// passed to String and reads as untyped.
enum MetricType : int {
  MetricTypeCounter = 0,
  MetricTypeGauge = 1,
  MetricTypeHistogram = 2,
  MetricTypeSummary = 3,
  MetricTypeUntyped = 4,
};

// "counter", "gauge", "histogram", "summary"; "untyped" for any other value.
std::string_view String(MetricType t);

// Both name patterns allow this character in any position, so joining two valid names with it
// gives another valid name.
inline constexpr char NamespaceSeparatorByte = '_';

struct LabelPair {
  std::string Name;
  std::string Value;
};
struct Bucket {
  double UpperBound = 0;
  uint64_t CumulativeCount = 0;
};
// A member may share its struct's name only while the struct declares no constructor, so adding
// one here would not compile.
struct Quantile {
  double Quantile = 0;
  double Value = 0;
};

using Labels = std::map<std::string, std::string>;

struct Metric {
  // Inside this struct the name Labels means this list, not the map alias above.
  std::vector<LabelPair> Labels;
  double Value = 0;
  std::vector<Bucket> Buckets;
  std::vector<Quantile> Quantiles;
};

struct MetricFamily {
  std::string Name;
  std::string Help;
  // Set explicitly because a zero value would read as a counter.
  MetricType Type = MetricTypeUntyped;
  std::vector<Metric> Metrics;
};

// The common base lets one list hold metrics and vectors of every kind, and its virtual destructor
// lets them be destroyed through it.
class Collector {
 public:
  virtual ~Collector() = default;
};

class Counter : public Collector {
 public:
  virtual void Inc() = 0;
  virtual void Add(double v) = 0;
  virtual double Get() const = 0;
};

class Gauge : public Collector {
 public:
  virtual void Set(double v) = 0;
  virtual void Inc() = 0;
  virtual void Dec() = 0;
  virtual void Add(double v) = 0;
  virtual void Sub(double v) = 0;
  virtual double Get() const = 0;
};

// Has no read-back method, unlike counters and gauges. Histogram and Summary are the same type, as
// are HistogramVec and SummaryVec, so overloads cannot tell them apart.
class Observer : public Collector {
 public:
  virtual void Observe(double v) = 0;
};
using Histogram = Observer;
using Summary = Observer;

template <class M>
class Vec : public Collector {
 public:
  // The labels map names to values, so the order in which a caller lists them does not matter.
  virtual std::shared_ptr<M> With(const Labels& labels) = 0;
};
using CounterVec = Vec<Counter>;
using GaugeVec = Vec<Gauge>;
using HistogramVec = Vec<Histogram>;
using SummaryVec = Vec<Summary>;

class Gatherer {
 public:
  virtual ~Gatherer() = default;
  virtual Result<std::vector<MetricFamily>> Gather() = 0;
};

class Registerer {
 public:
  virtual ~Registerer() = default;
  // Returns nothing, so a caller that needs to see a failure has to use Register, which returns a
  // Result.
  virtual void MustRegister(const std::vector<std::shared_ptr<Collector>>& cs) = 0;
  virtual std::shared_ptr<Counter> NewCounter(std::string_view name, std::string_view help) = 0;
  virtual std::shared_ptr<CounterVec> NewCounterVec(std::string_view name, std::string_view help,
                                                    const std::vector<std::string>& labelNames) = 0;
  virtual std::shared_ptr<Gauge> NewGauge(std::string_view name, std::string_view help) = 0;
  virtual std::shared_ptr<GaugeVec> NewGaugeVec(std::string_view name, std::string_view help,
                                                const std::vector<std::string>& labelNames) = 0;
  virtual std::shared_ptr<Histogram> NewHistogram(std::string_view name, std::string_view help,
                                                  const std::vector<double>& buckets) = 0;
  virtual std::shared_ptr<HistogramVec> NewHistogramVec(std::string_view name, std::string_view help,
                                                        const std::vector<std::string>& labelNames,
                                                        const std::vector<double>& buckets) = 0;
  virtual std::shared_ptr<Summary> NewSummary(std::string_view name, std::string_view help,
                                              const std::map<double, double>& objectives) = 0;
  virtual std::shared_ptr<SummaryVec> NewSummaryVec(std::string_view name, std::string_view help,
                                                    const std::vector<std::string>& labelNames,
                                                    const std::map<double, double>& objectives) = 0;
  virtual Result<void> Register(std::shared_ptr<Collector> c) = 0;
  // The registry behind this one (itself for a root registry).
  virtual class Registry* Registry() = 0;
  virtual bool Unregister(const std::shared_ptr<Collector>& c) = 0;
};

// The two bases are separate subobjects, so a Gatherer pointer and a Registerer pointer to one
// registry can hold different addresses. Convert them with ordinary casts and do not compare them
// as raw addresses.
class Registry : public Gatherer, public Registerer {};

class Factory {
 public:
  virtual ~Factory() = default;
  virtual std::shared_ptr<class Registry> New(std::string_view ns) = 0;
  // The no-op factory returns r itself, or a new no-op registry when r is null.
  virtual std::shared_ptr<class Registry> NewWithRegistry(std::string_view ns,
                                                          std::shared_ptr<class Registry> r) = 0;
};

// A registry whose metrics accept every update and keep nothing.
std::shared_ptr<Registry> NewNoopRegistry();
// Its registries ignore the namespace they are asked for.
std::shared_ptr<Factory> NewNoopFactory();

// Installed by Init.
extern std::shared_ptr<Registry> DefaultRegistry;
// This and DefaultGatherer are views into DefaultRegistry, without ownership, and are null until
// Init.
extern Registerer* DefaultRegisterer;
extern Gatherer* DefaultGatherer;
extern std::shared_ptr<Factory> defaultFactory;
extern timer::Time processStartTime;
// Both patterns are null until Init, then point at objects that live until the program ends.
extern const re2::RE2* metricNameRE;  // ^[a-zA-Z_:][a-zA-Z0-9_:]*$
extern const re2::RE2* labelNameRE;   // ^[a-zA-Z_][a-zA-Z0-9_]*$

// Init must have run, since the pattern is dereferenced without a check. An empty name is refused.
// A colon is accepted here but not in a label: "a:b" is a valid metric name only.
bool IsValidMetricName(std::string_view name);
bool IsValidLabelName(std::string_view name);

// Assigns the globals above without a lock, so it has to finish before other threads read them.
void Init();

}  // namespace kiv::metric

#endif  // KIV_METRIC_METRIC_H_
