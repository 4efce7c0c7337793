/*
 * Reads the standard monotonic clock in nanoseconds and hands out one shared instance of it.
 */
#include "ethdata/metrics/clock.h"

#include <chrono>

namespace kiv::ethdata::metrics {

namespace {

class steadyClock final : public Clock {
 public:
  int64_t Now() const override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
};

}  // namespace

std::shared_ptr<const Clock> SystemClock() {
  // Built once, on the first call, even if several threads arrive together.
  static const auto clock = std::make_shared<steadyClock>();
  return clock;
}

}  // namespace kiv::ethdata::metrics
