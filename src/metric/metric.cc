/*
 * Supplies a metrics registry and factory that do nothing, installs them as the process defaults,
 * and checks metric and label names against patterns. Init has to run first: until then the
 * default pointers are null, and the name checks would dereference null patterns. Metrics made by
 * the no-op registry hold no state, so updates vanish and reads give zero.
 */
#include "metric/metric.h"

#include "errors/panic.h"

namespace kiv::metric {

std::shared_ptr<Registry> DefaultRegistry;
// This and DefaultGatherer do not own their target; they point into the object held by
// DefaultRegistry. Replacing that registry means setting both again, or they may dangle.
Registerer* DefaultRegisterer = nullptr;
Gatherer* DefaultGatherer = nullptr;
std::shared_ptr<Factory> defaultFactory;
timer::Time processStartTime;
const re2::RE2* metricNameRE = nullptr;
const re2::RE2* labelNameRE = nullptr;

std::string_view String(MetricType t) {
  switch (t) {
    case MetricTypeCounter:
      return "counter";
    case MetricTypeGauge:
      return "gauge";
    case MetricTypeHistogram:
      return "histogram";
    case MetricTypeSummary:
      return "summary";
    // Takes MetricTypeUntyped as well as values outside the enum, such as 200 or -1.
    default:
      return "untyped";
  }
}

namespace {

class NoopCounter final : public Counter {
 public:
  void Inc() override {}
  void Add(double) override {}
  double Get() const override { return 0; }
};

class NoopGauge final : public Gauge {
 public:
  void Set(double) override {}
  void Inc() override {}
  void Dec() override {}
  void Add(double) override {}
  void Sub(double) override {}
  double Get() const override { return 0; }
};

// Serves histograms and summaries alike, since both names are aliases of Observer.
class NoopObserver final : public Observer {
 public:
  void Observe(double) override {}
};

// Each With call makes a new object, even for equal labels, so callers cannot compare pointers to
// recognise a series. With stateless metrics nothing is lost by this.
template <class M, class Impl>
class NoopVec final : public Vec<M> {
 public:
  std::shared_ptr<M> With(const Labels&) override { return std::make_shared<Impl>(); }
};

class NoopRegistry final : public Registry {
 public:
  Result<std::vector<MetricFamily>> Gather() override { return std::vector<MetricFamily>{}; }
  // The collectors are not kept, so their lifetime stays with the caller.
  void MustRegister(const std::vector<std::shared_ptr<Collector>>&) override {}
  std::shared_ptr<Counter> NewCounter(std::string_view, std::string_view) override {
    return std::make_shared<NoopCounter>();
  }
  std::shared_ptr<CounterVec> NewCounterVec(std::string_view, std::string_view,
                                            const std::vector<std::string>&) override {
    return std::make_shared<NoopVec<Counter, NoopCounter>>();
  }
  std::shared_ptr<Gauge> NewGauge(std::string_view, std::string_view) override {
    return std::make_shared<NoopGauge>();
  }
  std::shared_ptr<GaugeVec> NewGaugeVec(std::string_view, std::string_view,
                                        const std::vector<std::string>&) override {
    return std::make_shared<NoopVec<Gauge, NoopGauge>>();
  }
  std::shared_ptr<Histogram> NewHistogram(std::string_view, std::string_view,
                                          const std::vector<double>&) override {
    return std::make_shared<NoopObserver>();
  }
  std::shared_ptr<HistogramVec> NewHistogramVec(std::string_view, std::string_view,
                                                const std::vector<std::string>&,
                                                const std::vector<double>&) override {
    return std::make_shared<NoopVec<Histogram, NoopObserver>>();
  }
  std::shared_ptr<Summary> NewSummary(std::string_view, std::string_view,
                                      const std::map<double, double>&) override {
    return std::make_shared<NoopObserver>();
  }
  std::shared_ptr<SummaryVec> NewSummaryVec(std::string_view, std::string_view,
                                            const std::vector<std::string>&,
                                            const std::map<double, double>&) override {
    return std::make_shared<NoopVec<Summary, NoopObserver>>();
  }
  // Records nothing, so registering the same collector twice succeeds both times.
  Result<void> Register(std::shared_ptr<Collector>) override { return {}; }
  // The method hides the type of the same name inside the class, so the return type has to be
  // written with the class keyword.
  class Registry* Registry() override { return this; }
  // False even after a successful Register, because no collector is ever held.
  bool Unregister(const std::shared_ptr<Collector>&) override { return false; }
};

class NoopFactory final : public Factory {
 public:
  std::shared_ptr<class Registry> New(std::string_view) override { return NewNoopRegistry(); }
  std::shared_ptr<class Registry> NewWithRegistry(std::string_view,
                                                  std::shared_ptr<class Registry> r) override {
    // The caller's registry is handed back unchanged, and a null one is replaced by a new no-op
    // registry, so the result is never null.
    return r ? r : NewNoopRegistry();
  }
};

}  // namespace

std::shared_ptr<Registry> NewNoopRegistry() { return std::make_shared<NoopRegistry>(); }
std::shared_ptr<Factory> NewNoopFactory() { return std::make_shared<NoopFactory>(); }

bool IsValidMetricName(std::string_view name) {
  // Built from pointer and length, so the name needs no terminating zero. FullMatch requires the
  // whole name to fit, so "a\nb" fails although its first line would match.
  return re2::RE2::FullMatch(re2::StringPiece(name.data(), name.size()), *metricNameRE);
}

bool IsValidLabelName(std::string_view name) {
  return re2::RE2::FullMatch(re2::StringPiece(name.data(), name.size()), *labelNameRE);
}

void Init() {
  processStartTime = timer::Now();
  // Static, so the patterns outlive this call and the global pointers to them stay valid. Running
  // Init again reuses them. Quiet stops RE2 from logging a bad pattern; the check below reports it
  // instead.
  static const re2::RE2 metricName("^[a-zA-Z_:][a-zA-Z0-9_:]*$", re2::RE2::Quiet);
  static const re2::RE2 labelName("^[a-zA-Z_][a-zA-Z0-9_]*$", re2::RE2::Quiet);
  if (!metricName.ok() || !labelName.ok()) Panic("metric: bad built-in name pattern");
  metricNameRE = &metricName;
  labelNameRE = &labelName;
  // The owner is assigned before the raw pointers are taken from it. A second call replaces the
  // registry and then points both at the new one.
  DefaultRegistry = NewNoopRegistry();
  DefaultRegisterer = DefaultRegistry.get();
  DefaultGatherer = DefaultRegistry.get();
  defaultFactory = NewNoopFactory();
}

}  // namespace kiv::metric
