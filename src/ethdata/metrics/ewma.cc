/*
 * Turns counted events into a smoothed rate, held per nanosecond and scaled to seconds on reading.
 */
#include "ethdata/metrics/ewma.h"

#include <bit>
#include <cmath>

namespace kiv::ethdata::metrics {

double TickAlpha(double minutes) { return 1 - std::exp(-5.0 / 60.0 / minutes); }

double EWMA::instantRate() {
  // Reading and zeroing are one step, so a concurrent Update falls into this tick or the next, not
  // both.
  return static_cast<double>(uncounted_.exchange(0)) / static_cast<double>(TickIntervalNanos);
}

void EWMA::Tick() {
  std::lock_guard lock(mu_);
  const double instant = instantRate();
  if (!init_.load()) {
    rate_.store(std::bit_cast<uint64_t>(instant));
    init_.store(true);
    return;
  }
  double rate = std::bit_cast<double>(rate_.load());
  // With alpha 0.08, a rate of 12 and an instant rate of 6 give 11.52.
  rate += alpha_ * (instant - rate);
  rate_.store(std::bit_cast<uint64_t>(rate));
}

double EWMA::Snapshot() const { return std::bit_cast<double>(rate_.load()) * 1e9; }

}  // namespace kiv::ethdata::metrics
