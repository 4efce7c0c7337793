/*
 * Feeds each duration to a histogram and counts it in a meter, under one lock so that a snapshot
 * sees both or neither.
 */
#include "ethdata/metrics/timer.h"

#include "ethdata/metrics/registry.h"

namespace kiv::ethdata::metrics {

void Timer::Update(int64_t nanos) {
  std::lock_guard lock(mu_);
  histogram_->Update(nanos);
  meter_->Mark(1);
}

TimerSnapshot Timer::Snapshot() const {
  std::lock_guard lock(mu_);
  return TimerSnapshot{histogram_->Snapshot(), meter_->Snapshot()};
}

void Timer::Stop() { meter_->Stop(); }

std::shared_ptr<Timer> NewTimer(std::shared_ptr<const Clock> clock) {
  // The clock is copied here and moved on the next line, so the sample and the meter share it.
  auto h = std::make_shared<StandardHistogram>(NewExpDecaySample(1028, 0.015, clock));
  return std::make_shared<Timer>(std::move(h), NewMeter(std::move(clock)));
}

std::shared_ptr<Timer> NewRegisteredTimer(std::string_view name, Registry* r) {
  auto t = NewTimer();
  if (r == nullptr) r = DefaultRegistry.get();
  (void)r->Register(name, t);
  return t;
}

}  // namespace kiv::ethdata::metrics
