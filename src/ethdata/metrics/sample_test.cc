#include "ethdata/metrics/sample.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "ethdata/metrics/metrics.h"

namespace kiv::ethdata::metrics {
namespace {

constexpr int64_t kSecond = 1'000'000'000;

// Turns recording on for one test.
class EnabledSample : public testing::Test {
 protected:
  void SetUp() override { metricsEnabled.store(true); }
  void TearDown() override { metricsEnabled.store(false); }

  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(100 * kSecond);
};

TEST(Percentiles, OfOneToFour) {
  std::vector<int64_t> values = {4, 1, 3, 2};
  const double ps[] = {0.5, 0.999, 0.1, 0.75, 0.2};
  // 0.5: rank 2.5; 0.999: rank 4.995, past the end; 0.1: rank 0.5, before
  // the start; 0.75: rank 3.75; 0.2: rank 1.0 exactly.
  EXPECT_EQ(CalculatePercentiles(values, ps), (std::vector<double>{2.5, 4, 1, 3.75, 1}));
  EXPECT_EQ(values, (std::vector<int64_t>{1, 2, 3, 4}));  // sorted in place
}

TEST(Percentiles, WithoutValuesAllZero) {
  std::vector<int64_t> none;
  const double ps[] = {0.5, 0.99};
  EXPECT_EQ(CalculatePercentiles(none, ps), (std::vector<double>{0, 0}));
  // Out-of-range and NaN percentiles stay inside the values.
  std::vector<int64_t> three = {5, 6, 7};
  const double odd[] = {-1, 2, std::nan("")};
  EXPECT_EQ(CalculatePercentiles(three, odd), (std::vector<double>{5, 7, 5}));
  std::vector<int64_t> one = {7};
  EXPECT_EQ(CalculatePercentiles(one, ps), (std::vector<double>{7, 7}));
}

TEST(Snapshot, MomentsAndStdDev) {
  const sampleSnapshot s(10, {2, 4, 4, 4, 5, 5, 7, 9});
  EXPECT_EQ(s.Count(), 10);
  EXPECT_EQ(s.Size(), 8);
  EXPECT_EQ(s.Min(), 2);
  EXPECT_EQ(s.Max(), 9);
  EXPECT_EQ(s.Sum(), 40);
  EXPECT_EQ(s.Mean(), 5);
  EXPECT_EQ(s.StdDev(), 2);
  EXPECT_EQ(s.Variance(), 4);
  EXPECT_EQ(s.Percentile(0.5), 4.5);
  EXPECT_EQ(s.Values().front(), 2);  // order kept

  const sampleSnapshot empty(3, {});
  EXPECT_EQ(empty.Count(), 3);
  EXPECT_EQ(empty.Min(), 0);
  EXPECT_EQ(empty.Max(), 0);
  EXPECT_EQ(empty.Mean(), 0);
  EXPECT_EQ(empty.StdDev(), 0);
}

TEST(ExpDecaySample, DisabledRecordsNothing) {
  auto s = NewExpDecaySample(10, 0.015);
  s->Update(5);
  EXPECT_EQ(s->Snapshot()->Count(), 0);
  EXPECT_EQ(s->Snapshot()->Size(), 0);
}

TEST_F(EnabledSample, ReservoirKeepsAtMostItsSize) {
  auto s = NewExpDecaySample(3, 0.015, clock);
  s->SetRand(1);
  for (int64_t v = 1; v <= 10; ++v) s->Update(v);
  auto snap = s->Snapshot();
  EXPECT_EQ(snap->Count(), 10);
  EXPECT_EQ(snap->Size(), 3);
  EXPECT_GE(snap->Min(), 1);
  EXPECT_LE(snap->Max(), 10);
  s->Clear();
  EXPECT_EQ(s->Snapshot()->Count(), 0);
  EXPECT_EQ(s->Snapshot()->Size(), 0);
}

TEST_F(EnabledSample, NewerValuesOutrankOlderOnes) {
  // A full reservoir drops its lowest priority before taking a value. With
  // alpha 1 per second, a value 100 s younger has a priority e^100 times
  // larger, beyond what any uniform draw can make up.
  for (uint64_t seed : {1u, 2u, 3u}) {
    auto s = NewExpDecaySample(2, 1.0, clock);
    s->SetRand(seed);
    s->Update(1);
    s->Update(2);
    clock->Advance(100 * kSecond);
    s->Update(3);
    s->Update(4);
    auto snap = s->Snapshot();
    std::vector<int64_t> kept = static_cast<const sampleSnapshot&>(*snap).Values();
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<int64_t>{3, 4}));
    EXPECT_EQ(snap->Count(), 4);
  }
}

TEST_F(EnabledSample, RescaleAfterAnHour) {
  auto s = NewExpDecaySample(100, 0.015, clock);
  s->SetRand(7);
  for (int64_t v = 1; v <= 5; ++v) s->Update(v);
  clock->Advance(2 * 3600 * kSecond);
  s->Update(6);
  auto snap = s->Snapshot();
  EXPECT_EQ(snap->Count(), 6);
  EXPECT_EQ(snap->Size(), 6);
  EXPECT_EQ(snap->Sum(), 21);

  // Rescaling puts every kept priority on the new period's scale: value 2,
  // drawn just before the rescale, then competes evenly with values of the
  // new period (without the rescale it would outrank them by e^108).
  int kept2 = 0;
  const int runs = 16;
  for (int seed = 1; seed <= runs; ++seed) {
    auto two = NewExpDecaySample(2, 0.015, clock);
    two->SetRand(static_cast<uint64_t>(seed));
    two->Update(1);
    clock->Advance(2 * 3600 * kSecond);
    two->Update(2);  // rescales
    two->Update(3);  // evicts 1, whose priority shrank by e^108
    two->Update(4);
    std::vector<int64_t> kept = static_cast<const sampleSnapshot&>(*two->Snapshot()).Values();
    EXPECT_EQ(std::count(kept.begin(), kept.end(), 1), 0);
    EXPECT_EQ(std::count(kept.begin(), kept.end(), 4), 1);
    kept2 += static_cast<int>(std::count(kept.begin(), kept.end(), 2));
  }
  EXPECT_GT(kept2, 0);
  EXPECT_LT(kept2, runs);
}

// After a long pause the first new value must still leave the reservoir
// once younger values outrank it. Its priority is computed on the rescaled
// period; on the old one, e^(alpha * age) overflowed to +Inf (past about
// 13 hours at alpha 0.015) or, rescaled by a zero factor, to NaN.
TEST_F(EnabledSample, ValueAfterALongPauseIsEvicted) {
  constexpr int64_t kHour = 3600 * kSecond;
  const int64_t pauses[] = {13 * kHour + kHour / 2, 14 * kHour, 1000 * kHour};
  for (int64_t pause : pauses) {
    for (uint64_t seed : {1u, 2u, 3u}) {
      SCOPED_TRACE(testing::Message() << "pause " << static_cast<double>(pause) / kHour << " h, seed "
                                      << seed);
      auto s = NewExpDecaySample(2, 0.015, clock);
      s->SetRand(seed);
      s->Update(1);
      clock->Advance(pause);
      s->Update(2);
      // Half an hour later a new value outranks 2 by e^27.
      clock->Advance(kHour / 2);
      s->Update(3);  // evicts 1
      s->Update(4);  // evicts 2
      std::vector<int64_t> kept = static_cast<const sampleSnapshot&>(*s->Snapshot()).Values();
      std::sort(kept.begin(), kept.end());
      EXPECT_EQ(kept, (std::vector<int64_t>{3, 4}));
    }
  }
}

TEST_F(EnabledSample, ReservoirWithoutRoomCountsButKeepsNothing) {
  for (int size : {0, -1}) {
    auto s = NewExpDecaySample(size, 0.015, clock);
    s->Update(1);
    s->Update(2);
    EXPECT_EQ(s->Snapshot()->Count(), 2);
    EXPECT_EQ(s->Snapshot()->Size(), 0);
  }
}

TEST_F(EnabledSample, SharedGeneratorWhenNoneIsSet) {
  auto s = NewExpDecaySample(2, 0.015, clock);
  for (int64_t v = 0; v < 50; ++v) s->Update(v);
  EXPECT_EQ(s->Snapshot()->Size(), 2);
}

}  // namespace
}  // namespace kiv::ethdata::metrics
