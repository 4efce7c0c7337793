/*
 * Holds the process-wide switch and the shared random generator, and prepares the package's global
 * state in Init.
 */
#include "ethdata/metrics/metrics.h"

#include <exception>
#include <mutex>
#include <random>

#include "ethdata/metrics/clock.h"
#include "ethdata/metrics/meter.h"
#include "ethdata/metrics/registry.h"

namespace kiv::ethdata::metrics {

std::atomic<bool> metricsEnabled{false};

namespace {

std::mutex sharedMu;
std::mt19937_64 sharedRand;

}  // namespace

double sharedFloat64() {
  std::lock_guard lock(sharedMu);
  // The shift keeps 53 bits, which a double holds exactly; the largest result is 1 - 2^-53, so 1
  // is not reached.
  return static_cast<double>(sharedRand() >> 11) * 0x1.0p-53;
}

void Init() {
  detail::resetArbiter();
  DefaultRegistry = std::make_shared<StandardRegistry>();
  uint64_t seed = static_cast<uint64_t>(SystemClock()->Now());
  try {
    std::random_device rd;
    // Two 32-bit draws fill the high and low halves of the seed.
    seed = (static_cast<uint64_t>(rd()) << 32) | rd();
  } catch (const std::exception&) {
    // Without an entropy source the clock's reading seeds the generator.
  }
  std::lock_guard lock(sharedMu);
  sharedRand.seed(seed);
}

}  // namespace kiv::ethdata::metrics
