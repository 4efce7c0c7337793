#include "qebdb/y/rate_monitor.h"

#include <gtest/gtest.h>

namespace kiv::qebdb::y {
namespace {

using namespace std::chrono_literals;

TEST(RateMonitor, AveragesTheCapturedSamples) {
  RateMonitor m(20);
  EXPECT_EQ(m.Rate(), 0u);
  const auto t0 = RateMonitor::Clock::now();
  m.Capture(0, t0);  // no earlier capture: the floor sample
  EXPECT_EQ(m.Rate(), 0u);
  m.Capture(1000, t0 + 1s);
  m.Capture(3000, t0 + 2s);
  // (0.0001 + 1000 + 2000) / 3, truncated; empty slots are skipped.
  EXPECT_EQ(m.Rate(), 1000u);
  m.Capture(3000, t0 + 3s);  // nothing sent: raised to the floor
  EXPECT_EQ(m.Rate(), 750u);
}

TEST(RateMonitor, RingKeepsTheLastSamples) {
  RateMonitor m(2);
  const auto t0 = RateMonitor::Clock::now();
  m.Capture(0, t0);
  m.Capture(100, t0 + 1s);   // 100/s
  m.Capture(1100, t0 + 2s);  // 1000/s, replaces the floor sample
  m.Capture(1300, t0 + 4s);  // 100/s, replaces the first 100/s
  EXPECT_EQ(m.Rate(), 550u);
}

}  // namespace
}  // namespace kiv::qebdb::y
