/*
 * Each capture turns a running byte total into a rate and writes it over the oldest slot of a
 * ring, and Rate averages the filled slots. An unused slot holds 0, and captured rates are raised
 * to kFloor so that they can be told from it.
 */
#include "qebdb/y/rate_monitor.h"

namespace kiv::qebdb::y {

namespace {
constexpr double kFloor = 0.0001;
}

// A count of zero or less becomes one slot, so the modulo in Capture never divides by zero.
RateMonitor::RateMonitor(int samples) : start_(Clock::now()), rates_(samples > 0 ? samples : 1, 0.0) {}

void RateMonitor::Capture(uint64_t sent) { Capture(sent, Clock::now()); }

void RateMonitor::Capture(uint64_t sent, Clock::time_point now) {
  double rate = kFloor;
  if (lastCapture_) {
    const double secs = std::chrono::duration<double>(now - *lastCapture_).count();
    // Converted before subtracting, so a total that went down gives a negative rate, raised to the
    // floor below, instead of a huge wrapped one.
    const double delta = static_cast<double>(sent) - static_cast<double>(lastSent_);
    if (secs > 0) rate = delta / secs;
    if (!(rate >= kFloor)) rate = kFloor;
  }
  rates_[idx_] = rate;
  idx_ = (idx_ + 1) % rates_.size();
  lastCapture_ = now;
  lastSent_ = sent;
}

uint64_t RateMonitor::Rate() const {
  double total = 0;
  int n = 0;
  for (double r : rates_) {
    if (r < kFloor) continue;
    total += r;
    ++n;
  }
  if (n == 0) return 0;
  return static_cast<uint64_t>(total / n);
}

}  // namespace kiv::qebdb::y
