/*
 * Keeps metrics by name under a reader-writer lock and turns them into summary values and JSON.
 * Register and GetOrRegister store only the kinds isKept accepts. Walks over the whole registry
 * use a copy from copyEntries, so callbacks, health checks and snapshots run without the
 * registry's lock. MarshalJSON builds on GetAll, which gets each metric's values from valuesOf.
 */
#include "ethdata/metrics/registry.h"

#include <cmath>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "ethdata/metrics/counter.h"
#include "ethdata/metrics/gauge.h"
#include "ethdata/metrics/healthcheck.h"
#include "ethdata/metrics/histogram.h"
#include "ethdata/metrics/meter.h"
#include "ethdata/metrics/resetting_timer.h"
#include "ethdata/metrics/timer.h"
#include "jsonwriter/writer.h"
#include "log/internal/json/encoder.h"

namespace kiv::ethdata::metrics {

// Null until Init assigns it.
std::shared_ptr<StandardRegistry> DefaultRegistry;

namespace {

// The test is on the dynamic type, so any class derived from a listed one passes too. A new kind
// must be added here before the registry will store it.
bool isKept(const Metric* m) {
  return dynamic_cast<const Counter*>(m) || dynamic_cast<const CounterFloat64*>(m) ||
         dynamic_cast<const Gauge*>(m) || dynamic_cast<const GaugeFloat64*>(m) ||
         dynamic_cast<const GaugeInfo*>(m) || dynamic_cast<const Healthcheck*>(m) ||
         dynamic_cast<const Histogram*>(m) || dynamic_cast<const Meter*>(m) ||
         dynamic_cast<const Timer*>(m) || dynamic_cast<const ResettingTimer*>(m);
}

void histogramValues(Values& out, const HistogramSnapshot& h) {
  static constexpr double kPercentiles[] = {0.5, 0.75, 0.95, 0.99, 0.999};
  // The results follow the order of kPercentiles, so ps[0] is the median and ps[4] the 99.9%
  // value; change the array and the keys below together.
  const std::vector<double> ps = h.Percentiles(kPercentiles);
  out["count"] = h.Count();
  out["min"] = h.Min();
  out["max"] = h.Max();
  out["mean"] = h.Mean();
  out["stddev"] = h.StdDev();
  out["median"] = ps[0];
  out["75%"] = ps[1];
  out["95%"] = ps[2];
  out["99%"] = ps[3];
  out["99.9%"] = ps[4];
}

void rateValues(Values& out, const MeterSnapshot& m) {
  out["1m.rate"] = m.rate1;
  out["5m.rate"] = m.rate5;
  out["15m.rate"] = m.rate15;
  out["mean.rate"] = m.rateMean;
}

Values valuesOf(Metric* m) {
  Values v;
  if (auto* c = dynamic_cast<Counter*>(m)) {
    v["count"] = c->Snapshot();
  } else if (auto* cf = dynamic_cast<CounterFloat64*>(m)) {
    v["count"] = cf->Snapshot();
  } else if (auto* g = dynamic_cast<Gauge*>(m)) {
    v["value"] = g->Snapshot();
  } else if (auto* gf = dynamic_cast<GaugeFloat64*>(m)) {
    v["value"] = gf->Snapshot();
  } else if (auto* hc = dynamic_cast<Healthcheck*>(m)) {
    // Set before the check so that a healthy one still has the key, shown as null.
    v["error"] = nullptr;
    // Summarising a health check runs it, so the values show its state now and not an older
    // verdict.
    hc->Check();
    if (auto err = hc->Err()) v["error"] = std::string(err->message());
  } else if (auto* h = dynamic_cast<Histogram*>(m)) {
    histogramValues(v, *h->Snapshot());
  } else if (auto* me = dynamic_cast<Meter*>(m)) {
    // Count and rates come from one snapshot rather than from separate reads.
    const MeterSnapshot s = me->Snapshot();
    v["count"] = s.count;
    rateValues(v, s);
  } else if (auto* t = dynamic_cast<Timer*>(m)) {
    const TimerSnapshot s = t->Snapshot();
    // A timer's histogram and meter share one map. The count is the histogram's, and rateValues
    // writes only rate keys, so neither overwrites the other.
    histogramValues(v, *s.histogram);
    rateValues(v, s.meter);
  }
  return v;
}

}  // namespace

// Copies the map but shares the metrics, so a metric unregistered during a walk stays alive until
// the walk is done.
std::unordered_map<std::string, std::shared_ptr<Metric>> StandardRegistry::copyEntries() const {
  std::shared_lock lock(mu_);
  return metrics_;
}

void StandardRegistry::Each(
    const std::function<void(const std::string&, const std::shared_ptr<Metric>&)>& f) const {
  // The lock is already released when f runs, so f may register or unregister metrics; this walk
  // does not see such changes.
  for (const auto& [name, m] : copyEntries()) f(name, m);
}

std::shared_ptr<Metric> StandardRegistry::Get(std::string_view name) const {
  std::shared_lock lock(mu_);
  auto it = metrics_.find(std::string(name));
  return it == metrics_.end() ? nullptr : it->second;
}

std::map<std::string, Values> StandardRegistry::GetAll() const {
  std::map<std::string, Values> all;
  for (const auto& [name, m] : copyEntries()) all[name] = valuesOf(m.get());
  return all;
}

std::shared_ptr<Metric> StandardRegistry::GetOrRegister(
    std::string_view name, const std::function<std::shared_ptr<Metric>()>& make) {
  if (auto m = Get(name)) return m;
  // make runs without the lock, so it may use the registry itself. Two threads may therefore both
  // make a metric for the same name.
  std::shared_ptr<Metric> made = make ? make() : nullptr;
  // A metric that is not kept still goes back to the caller, but the next call for this name will
  // run make again.
  if (made == nullptr || !isKept(made.get())) return made;
  std::unique_lock lock(mu_);
  // If another thread took the name in the meantime, nothing is inserted and the metric already
  // stored is returned instead of made, so callers share one metric.
  auto [it, inserted] = metrics_.try_emplace(std::string(name), made);
  return it->second;
}

Result<void> StandardRegistry::Register(std::string_view name, std::shared_ptr<Metric> metric) {
  if (metric == nullptr || !isKept(metric.get())) {
    // A taken name is reported even for a value that would not be kept.
    if (Get(name)) return Fail(Errorf("{}: {}", ErrDuplicateMetric, name));
    return {};
  }
  std::unique_lock lock(mu_);
  // Lookup and insertion happen under one lock; a taken name leaves the stored metric in place.
  auto [it, inserted] = metrics_.try_emplace(std::string(name), std::move(metric));
  if (!inserted) return Fail(Errorf("{}: {}", ErrDuplicateMetric, name));
  return {};
}

void StandardRegistry::RunHealthchecks() {
  for (const auto& [name, m] : copyEntries())
    if (auto* hc = dynamic_cast<Healthcheck*>(m.get())) hc->Check();
}

void StandardRegistry::Unregister(std::string_view name) {
  std::shared_ptr<Metric> m;
  {
    std::unique_lock lock(mu_);
    auto it = metrics_.find(std::string(name));
    if (it == metrics_.end()) return;
    // Taken out of the map so that it outlives its entry and can be stopped after the lock is
    // released.
    m = std::move(it->second);
    metrics_.erase(it);
  }
  // The ticking set has its own reference to a meter made by NewMeter, so removal from the
  // registry alone would leave it there.
  if (auto* me = dynamic_cast<Meter*>(m.get())) me->Stop();
  if (auto* t = dynamic_cast<Timer*>(m.get())) t->Stop();
}

Result<std::string> StandardRegistry::MarshalJSON() const {
  std::string out = "{";
  bool firstMetric = true;
  // GetAll returns ordered maps, which gives the sorted keys. A counter c at 3 comes out as
  // {"c":{"count":3}}.
  for (const auto& [name, values] : GetAll()) {
    if (!firstMetric) out.push_back(',');
    firstMetric = false;
    jsonwriter::AppendString(out, name);
    out.append(":{");
    bool first = true;
    for (const auto& [key, value] : values) {
      if (!first) out.push_back(',');
      first = false;
      jsonwriter::AppendString(out, key);
      out.push_back(':');
      if (std::holds_alternative<std::nullptr_t>(value)) {
        out.append("null");
      } else if (const auto* i = std::get_if<int64_t>(&value)) {
        out.append(fmt::format("{}", *i));
      } else if (const auto* d = std::get_if<double>(&value)) {
        // One unsupported number fails the whole call, and the text built so far is dropped.
        if (!log::internal::json::AppendJSONNumber(out, *d, 64))
          return Fail(Errorf("json: unsupported value: {}",
                             std::isnan(*d) ? "NaN" : (*d > 0 ? "+Inf" : "-Inf")));
      } else {
        // The three other alternatives are handled above, so the value is a text here and std::get
        // cannot throw.
        jsonwriter::AppendString(out, std::get<std::string>(value));
      }
    }
    out.push_back('}');
  }
  out.push_back('}');
  return out;
}

}  // namespace kiv::ethdata::metrics
