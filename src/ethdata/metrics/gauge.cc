/*
 * Stores and reads gauges, doubles as bits in an atomic and labels under a mutex, and creates
 * integer gauges registered by name.
 */
#include "ethdata/metrics/gauge.h"

#include <bit>
#include <utility>

#include "ethdata/metrics/registry.h"

namespace kiv::ethdata::metrics {

void GaugeFloat64::Update(double v) { v_.store(std::bit_cast<uint64_t>(v)); }
double GaugeFloat64::Snapshot() const { return std::bit_cast<double>(v_.load()); }

void GaugeInfo::Update(Value v) {
  std::lock_guard lock(mu_);
  v_ = std::move(v);
}

GaugeInfo::Value GaugeInfo::Snapshot() const {
  std::lock_guard lock(mu_);
  // The copy is made before the lock is released, so a concurrent Update cannot change it midway.
  return v_;
}

std::shared_ptr<Gauge> NewRegisteredGauge(std::string_view name, Registry* r) {
  auto g = std::make_shared<Gauge>();
  // Init sets DefaultRegistry, so a null r needs Init to have run.
  if (r == nullptr) r = DefaultRegistry.get();
  (void)r->Register(name, g);
  return g;
}

}  // namespace kiv::ethdata::metrics
