/*
 * Counts events and folds them into a total, a mean rate and three moving averages at each Tick.
 * Marked events wait in uncounted_ until Tick moves them to count_ and feeds the same number to
 * each average. NewMeter also enters the meter in a process-wide set, which holds a reference
 * until Stop or resetArbiter drops it.
 */
#include "ethdata/metrics/meter.h"

#include <bit>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

namespace kiv::ethdata::metrics {

namespace {

// The meters a ticker would tick. No ticker is started: the set only keeps
// the meters until they are stopped.
struct meterArbiter {
  std::shared_mutex mu;
  std::unordered_map<const Meter*, std::shared_ptr<Meter>> meters;
};

meterArbiter arbiterSet;

meterArbiter& arbiter() { return arbiterSet; }

}  // namespace

// startTime_ reads clock_, so clock_ must stay declared before it in the class.
Meter::Meter(std::shared_ptr<const Clock> clock)
    : a1_(TickAlpha(1)),
      a5_(TickAlpha(5)),
      a15_(TickAlpha(15)),
      clock_(clock ? std::move(clock) : SystemClock()),
      startTime_(clock_->Now()) {}

MeterSnapshot Meter::Snapshot() const {
  MeterSnapshot s;
  s.count = count_.load() + uncounted_.load();
  s.rate1 = a1_.Snapshot();
  s.rate5 = a5_.Snapshot();
  s.rate15 = a15_.Snapshot();
  s.rateMean = std::bit_cast<double>(rateMean_.load());
  return s;
}

void Meter::Tick() {
  const int64_t n = uncounted_.exchange(0);
  // fetch_add returns the old total, hence the added n.
  const int64_t count = count_.fetch_add(n) + n;
  const int64_t elapsed = clock_->Now() - startTime_;
  // No time gone by gives no mean rather than an infinite one.
  const double mean =
      elapsed > 0 ? static_cast<double>(count) / (static_cast<double>(elapsed) / 1e9) : 0;
  // 30 events over 10,000,000,000 ns give 30 / 10 = 3 per second.
  rateMean_.store(std::bit_cast<uint64_t>(mean));
  for (EWMA* a : {&a1_, &a5_, &a15_}) {
    // Update comes first so that these events count in the interval being closed.
    a->Update(n);
    a->Tick();
  }
}

void Meter::Stop() {
  if (stopped_.exchange(true)) return;
  meterArbiter& a = arbiter();
  std::unique_lock lock(a.mu);
  // This may drop the last reference to the meter, so nothing after it may touch a member.
  a.meters.erase(this);
}

std::shared_ptr<Meter> NewMeter(std::shared_ptr<const Clock> clock) {
  auto m = std::make_shared<Meter>(std::move(clock));
  meterArbiter& a = arbiter();
  std::unique_lock lock(a.mu);
  a.meters.emplace(m.get(), m);
  return m;
}

namespace detail {

size_t arbiterSize() {
  meterArbiter& a = arbiter();
  std::shared_lock lock(a.mu);
  return a.meters.size();
}

void resetArbiter() {
  meterArbiter& a = arbiter();
  std::unique_lock lock(a.mu);
  a.meters.clear();
}

}  // namespace detail

}  // namespace kiv::ethdata::metrics
