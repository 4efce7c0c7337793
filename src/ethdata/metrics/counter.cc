/*
 * Adds to and reads a double kept as bits in an atomic integer.
 */
#include "ethdata/metrics/counter.h"

#include <bit>

namespace kiv::ethdata::metrics {

void CounterFloat64::Inc(double d) {
  uint64_t old = v_.load();
  // A failed exchange reloads old, so the sum is redone from the current value and no concurrent
  // addition is lost.
  while (!v_.compare_exchange_weak(old, std::bit_cast<uint64_t>(std::bit_cast<double>(old) + d))) {
  }
}

double CounterFloat64::Snapshot() const { return std::bit_cast<double>(v_.load()); }

}  // namespace kiv::ethdata::metrics
