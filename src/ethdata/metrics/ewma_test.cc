/*
 * Checks the moving averages and the meter against numbers worked out by hand. The tests call Tick
 * themselves, and those that check a meter's rates use a manual clock, so no test waits for real
 * time.
 */
#include "ethdata/metrics/ewma.h"

#include <memory>

#include <gtest/gtest.h>

#include "ethdata/metrics/meter.h"

namespace kiv::ethdata::metrics {
namespace {

constexpr int64_t kSecond = 1'000'000'000;
constexpr double kTol = 1e-9;

TEST(EWMA, AlphaOfFiveSecondTicks) {
  EXPECT_NEAR(TickAlpha(1), 0.07995558537067671, 1e-15);
  EXPECT_NEAR(TickAlpha(5), 0.01652854617838251, 1e-15);
  EXPECT_NEAR(TickAlpha(15), 0.005540151995103271, 1e-15);
}

TEST(EWMA, HandComputedSeries) {
  // 60 events in the first interval are 12 per second; each quiet tick then
  // keeps 1 - alpha of the rate, so a minute of them leaves 12/e.
  EWMA a(TickAlpha(1));
  a.Update(60);
  EXPECT_EQ(a.Snapshot(), 0);  // nothing counts before a tick
  a.Tick();
  EXPECT_NEAR(a.Snapshot(), 12, kTol);
  a.Tick();
  EXPECT_NEAR(a.Snapshot(), 11.04053297555188, kTol);
  // With the quiet tick above these make twelve, one minute in all; each keeps e^(-1/12) of the
  // rate, which leaves 12/e.
  for (int i = 0; i < 11; ++i) a.Tick();
  EXPECT_NEAR(a.Snapshot(), 4.414553294057308, kTol);

  EWMA b(TickAlpha(1));
  b.Update(60);
  b.Tick();
  b.Update(30);  // 6 per second: 12 + alpha * (6 - 12)
  b.Tick();
  EXPECT_NEAR(b.Snapshot(), 11.52026648777594, kTol);

  EWMA five(TickAlpha(5));
  five.Update(60);
  five.Tick();
  // Sixty quiet ticks are five minutes, so the five-minute average also falls to 12/e.
  for (int i = 0; i < 60; ++i) five.Tick();
  EXPECT_NEAR(five.Snapshot(), 4.414553294057307, kTol);
}

TEST(Meter, HandComputedTicksOnAManualClock) {
  // The start is not zero, so the mean must use the time since construction: 10 events at reading
  // 12 s are 2 per second, not 10/12.
  auto clock = std::make_shared<ManualClock>(7 * kSecond);
  auto m = NewMeter(clock);
  m->Mark(10);
  MeterSnapshot s = m->Snapshot();
  EXPECT_EQ(s.count, 10);
  EXPECT_EQ(s.rate1, 0);
  EXPECT_EQ(s.rateMean, 0);

  clock->Advance(5 * kSecond);
  m->Tick();
  s = m->Snapshot();
  EXPECT_EQ(s.count, 10);
  EXPECT_NEAR(s.rateMean, 2, kTol);
  EXPECT_NEAR(s.rate1, 2, kTol);
  EXPECT_NEAR(s.rate5, 2, kTol);
  EXPECT_NEAR(s.rate15, 2, kTol);

  m->Mark(20);  // 4 per second in the second interval
  clock->Advance(5 * kSecond);
  m->Tick();
  s = m->Snapshot();
  EXPECT_EQ(s.count, 30);
  EXPECT_NEAR(s.rateMean, 3, kTol);
  // The one-minute average moves from 2 towards 4: 2 + 0.07996 * 2 is about 2.15991. The mean is
  // 30 events over 10 seconds.
  EXPECT_NEAR(s.rate1, 2.1599111707413536, kTol);
  EXPECT_NEAR(s.rate5, 2.0330570923567652, kTol);
  EXPECT_NEAR(s.rate15, 2.0110803039902065, kTol);
  m->Stop();
}

TEST(Meter, TickWithoutElapsedTimeHasNoMeanRate) {
  auto clock = std::make_shared<ManualClock>();
  auto m = NewMeter(clock);
  m->Mark(5);
  m->Tick();
  EXPECT_EQ(m->Snapshot().rateMean, 0);
  EXPECT_EQ(m->Snapshot().count, 5);
  m->Stop();
}

TEST(Meter, NewMeterJoinsTheTickingSetUntilStopped) {
  // The set is shared by the whole process, so the test compares with the size it found.
  const size_t before = detail::arbiterSize();
  auto m = NewMeter();
  EXPECT_EQ(detail::arbiterSize(), before + 1);
  m->Stop();
  // A second Stop must change nothing.
  m->Stop();
  EXPECT_EQ(detail::arbiterSize(), before);
}

}  // namespace
}  // namespace kiv::ethdata::metrics
