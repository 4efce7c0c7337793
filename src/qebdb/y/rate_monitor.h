// RateMonitor: bytes per second over the last few captures, for the
// progress lines of long exports. One owner.
#ifndef KIV_QEBDB_Y_RATE_MONITOR_H_
#define KIV_QEBDB_Y_RATE_MONITOR_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace kiv::qebdb::y {

class RateMonitor {
 public:
  using Clock = std::chrono::steady_clock;

  // A ring of `samples` zero samples.
  explicit RateMonitor(int samples);

  // One sample: the bytes sent since the last capture over the seconds
  // since then, at least 0.0001 (the first capture has no "since" and
  // samples 0.0001).
  void Capture(uint64_t sent);
  void Capture(uint64_t sent, Clock::time_point now);
  // The mean of the samples taken so far, truncated; 0 with none.
  uint64_t Rate() const;

 private:
  Clock::time_point start_;
  uint64_t lastSent_ = 0;
  std::optional<Clock::time_point> lastCapture_;
  std::vector<double> rates_;
  size_t idx_ = 0;
};

}  // namespace kiv::qebdb::y

#endif  // KIV_QEBDB_Y_RATE_MONITOR_H_
