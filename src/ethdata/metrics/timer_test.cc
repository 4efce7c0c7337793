/*
 * Checks that a timer's two halves are gated differently: the histogram records only while
 * metricsEnabled is on, whereas the meter counts either way. Each test stops the timers it made.
 */
#include "ethdata/metrics/timer.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "ethdata/metrics/metrics.h"
#include "ethdata/metrics/registry.h"

namespace kiv::ethdata::metrics {
namespace {

TEST(Timer, DisabledSampleLeavesHistogramEmptyWhileMeterCounts) {
  auto t = NewTimer(std::make_shared<ManualClock>());
  for (int64_t d : {10, 20, 30}) t->Update(d);
  const TimerSnapshot s = t->Snapshot();
  EXPECT_EQ(s.Count(), 0);
  EXPECT_EQ(s.histogram->Size(), 0);
  const double ps[] = {0.5, 0.99};
  EXPECT_EQ(s.histogram->Percentiles(ps), (std::vector<double>{0, 0}));
  EXPECT_EQ(s.meter.count, 3);
  EXPECT_EQ(s.meter.rate1, 0);  // never ticked
  t->Stop();
}

TEST(Timer, EnabledSampleRecordsDurations) {
  metricsEnabled.store(true);
  auto t = NewTimer(std::make_shared<ManualClock>());
  for (int64_t d : {10, 20, 30, 40}) t->Update(d);
  // Switched off before reading: the flag gates updates, not snapshots, and other tests rely on it
  // being off.
  metricsEnabled.store(false);
  const TimerSnapshot s = t->Snapshot();
  EXPECT_EQ(s.Count(), 4);
  EXPECT_EQ(s.histogram->Min(), 10);
  EXPECT_EQ(s.histogram->Max(), 40);
  EXPECT_EQ(s.histogram->Mean(), 25);
  // Rank 0.5 * 5 = 2.5 lies halfway between 20 and 30.
  EXPECT_EQ(s.histogram->Percentile(0.5), 25);
  EXPECT_EQ(s.meter.count, 4);
  t->Stop();
}

TEST(Timer, RegisteredInTheGivenOrDefaultRegistry) {
  StandardRegistry r;
  auto t = NewRegisteredTimer("work", &r);
  EXPECT_EQ(r.Get("work"), t);
  auto again = NewRegisteredTimer("work", &r);  // the failure is not reported
  // The caller gets a working timer that the registry does not know, and has to stop it through
  // this pointer.
  EXPECT_NE(again, t);
  EXPECT_EQ(r.Get("work"), t);
  t->Stop();
  again->Stop();
}

}  // namespace
}  // namespace kiv::ethdata::metrics
