/*
 * Tests the histogram's bounds, buckets and percentiles, then the threshold tracker built on them,
 * and last the value log that feeds it. Most tracker tests call handleSizes through the peer in
 * the test's own thread, which keeps them free of timing. ListenerTask alone starts the real task.
 * The log lines gathered by the fixture show how often the threshold moved.
 */
#include "qebdb/threshold.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "qebdb/histogram.h"
#include "qebdb/log_test_helpers.h"
#include "qebdb/value_log.h"

namespace kiv::qebdb {

// The tracker names this struct as a friend, which lets tests drive handleSizes without a task and
// look at the histogram. Reading the histogram is sound only while no task is running.
struct thresholdTestPeer {
  static void handleSizes(vlogThreshold& t, std::vector<int64_t> sizes) { t.handleSizes(sizes); }
  static const histogram& metrics(const vlogThreshold& t) { return t.vlMetrics_; }
  // Turns false when the task takes the request, which is just before it clears the histogram.
  static bool clearPending(const vlogThreshold& t) { return t.clearCh_.Len() > 0; }
  // The size lists queued for the task, taken out.
  static std::vector<std::vector<int64_t>> takeQueued(vlogThreshold& t) {
    std::vector<std::vector<int64_t>> out;
    std::optional<std::vector<int64_t>> v;
    while (t.valueCh_.TryRecv(v) == sync::RecvStatus::kValue) {
      out.push_back(std::move(*v));
      // Moving the list out leaves v engaged with a moved-from vector, so it is emptied before the
      // next receive.
      v.reset();
    }
    return out;
  }
};

namespace {

constexpr int64_t kMiB = 1 << 20;

TEST(ThresholdBounds, Spacing) {
  const std::vector<double> b = thresholdBounds(1024, kMiB);
  ASSERT_EQ(b.size(), 1024u);
  // The step is (1048576 - 1024) / 1024 = 1023, which gives 2047, 3070 and, at index 1022, 1024 +
  // 1022 * 1023 = 1046530. The last bound is the maximum itself and not one more step, which would
  // be 1047553.
  EXPECT_EQ(b[0], 1024);
  EXPECT_EQ(b[1], 2047);
  EXPECT_EQ(b[2], 3070);
  EXPECT_EQ(b[1022], 1046530);
  EXPECT_EQ(b[1023], kMiB);

  EXPECT_EQ(thresholdBounds(500, 500), std::vector<double>{500});
  const std::vector<double> small = thresholdBounds(10, 12);  // three bounds, steps of 2/3
  ASSERT_EQ(small.size(), 3u);
  EXPECT_EQ(small[0], 10);
  EXPECT_DOUBLE_EQ(small[1], 10 + 2.0 / 3);
  EXPECT_EQ(small[2], 12);
}

TEST(ThresholdBounds, MaxBelowMinIsFatal) {
  // The threadsafe style runs the test binary afresh for the child, so the death test does not
  // depend on threads alive in this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(thresholdBounds(10, 9), testing::ExitedWithCode(1),
              "maximum threshold bound is less than the min threshold");
}

TEST(Histogram, BucketsUseTruncatedBounds) {
  histogram h(thresholdBounds(10, 12));  // 10, 10.67, 12
  // Three bounds make four buckets. 9 is below the first bound; 12 is not below the last one, so
  // it joins 100 in the overflow bucket.
  for (int64_t v : {9, 10, 11, 12, 100}) h.Update(v);
  // 10 is not below trunc(10.67) = 10, so it joins 11 in the bucket of 12.
  EXPECT_EQ(h.CountPerBucket(), (std::vector<int64_t>{1, 0, 2, 2}));
  EXPECT_EQ(h.Count(), 5);
  EXPECT_EQ(h.Sum(), 142);
  EXPECT_EQ(h.Min(), 9);
  EXPECT_EQ(h.Max(), 100);

  h.Clear();
  EXPECT_EQ(h.CountPerBucket(), (std::vector<int64_t>{0, 0, 0, 0}));
  EXPECT_EQ(h.Count(), 0);
  EXPECT_EQ(h.Sum(), 0);
  // The largest int64 is the starting point for a minimum: the next size recorded replaces it.
  EXPECT_EQ(h.Min(), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(h.Max(), 0);
  EXPECT_EQ(h.Bounds().size(), 3u);
}

TEST(Histogram, Percentile) {
  const std::vector<double> bounds = thresholdBounds(1024, kMiB);
  struct Case {
    const char* name;
    double p;
    std::vector<int64_t> sizes;
    double want;
  };
  // The answer is a bucket's upper bound, not a size seen: four sizes of 2000 lie between 1024 and
  // 2047 and give 2047. With nine of ten sizes below 1024, the fraction 0.9 is reached in the
  // first bucket, and the 4000 has no effect. The overflow bucket has no upper bound of its own
  // and gives the last bound.
  const Case cases[] = {
      {"empty", 0.9, {}, 1024},
      {"p 0", 0.0, {5 * kMiB, 5 * kMiB}, 1024},
      {"nine of ten in the first bucket", 0.9, {1, 2, 3, 4, 5, 6, 7, 8, 9, 4000}, 1024},
      {"all in the overflow bucket", 0.9, std::vector<int64_t>(10, 2 * kMiB), kMiB},
      {"a middle bucket", 0.5, {2000, 2000, 2000, 2000}, 2047},
      {"the last bound's bucket", 1.0, {kMiB - 1}, kMiB},
  };
  for (const Case& c : cases) {
    histogram h(bounds);
    for (int64_t s : c.sizes) h.Update(s);
    EXPECT_EQ(h.Percentile(c.p), c.want) << c.name;
  }
}

class VlogThresholdTest : public testing::Test {
 protected:
  thresholdOptions Opt(double p, int64_t min = 1024, double max = kMiB) {
    thresholdOptions o;
    o.ValueThreshold = min;
    o.VLogPercentile = p;
    o.maxValueThreshold = max;
    // The callback captures the fixture, so a tracker must not outlive it. The lock is there
    // because the listening task logs from its own thread.
    o.Infof = [this](const std::string& s) {
      std::lock_guard l(mu_);
      lines_.push_back(s);
    };
    return o;
  }
  std::vector<std::string> Lines() {
    std::lock_guard l(mu_);
    return lines_;
  }

  std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST_F(VlogThresholdTest, PercentileZeroNeverMoves) {
  auto t = initVlogThreshold(Opt(0));
  // Percentile 0 gives the first bound, 1024, however large the sizes are. That equals the current
  // threshold, so handleSizes returns before it logs.
  for (int i = 0; i < 5; ++i) thresholdTestPeer::handleSizes(*t, std::vector<int64_t>(100, 3 * kMiB));
  EXPECT_EQ(t->valueThreshold(), 1024);
  EXPECT_TRUE(Lines().empty());
}

TEST_F(VlogThresholdTest, OneBoundPinsTheThreshold) {
  // With equal minimum and maximum there is a single bound, and both the first and the overflow
  // bucket answer 4096.
  auto t = initVlogThreshold(Opt(0.9, 4096, 4096));
  EXPECT_EQ(thresholdTestPeer::metrics(*t).Bounds().size(), 1u);
  thresholdTestPeer::handleSizes(*t, {1, 10, 100000, 5 * kMiB});
  EXPECT_EQ(t->valueThreshold(), 4096);
  EXPECT_TRUE(Lines().empty());
}

TEST_F(VlogThresholdTest, FollowsTheSizesWritten) {
  auto t = initVlogThreshold(Opt(0.9));
  thresholdTestPeer::handleSizes(*t, {1, 2, 3, 4, 5, 6, 7, 8, 9, 4000});
  EXPECT_EQ(t->valueThreshold(), 1024);
  EXPECT_TRUE(Lines().empty());  // unchanged: nothing logged

  // The histogram keeps the ten earlier sizes. Of 110 in all, 0.9 means 99, and only ten lie below
  // the overflow bucket, so the percentile is the last bound.
  thresholdTestPeer::handleSizes(*t, std::vector<int64_t>(100, 2 * kMiB));
  EXPECT_EQ(t->valueThreshold(), kMiB);
  EXPECT_EQ(Lines(), std::vector<std::string>{"updating value of threshold to: 1048576"});
}

// The task as the store runs it. Everything is queued before it starts, so
// the order it takes them in is fixed: size lists before a clear request.
TEST_F(VlogThresholdTest, ListenerTask) {
  const thresholdOptions opt = Opt(0.5);
  auto t = initVlogThreshold(opt);
  // Fills the histogram and moves the threshold first, so that Clear has something to undo.
  thresholdTestPeer::handleSizes(*t, std::vector<int64_t>(5, 2 * kMiB));
  ASSERT_EQ(t->valueThreshold(), kMiB);
  t->Clear(opt);
  EXPECT_EQ(t->valueThreshold(), 1024);  // at once, before the task runs
  // Twenty lists fit in the channel's 1,000 places, so update does not block although nothing
  // receives yet.
  for (int i = 0; i < 20; ++i) t->update(std::vector<int64_t>(5, 2 * kMiB));

  std::thread task([&] { t->listenForValueThresholdUpdate(); });
  while (thresholdTestPeer::clearPending(*t)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Stopping is signalled only once the clear request has been taken. As the lists go first, they
  // have been handled by then; an earlier signal could end the task with lists still queued.
  t->closer.SignalAndWait();
  task.join();
  EXPECT_EQ(t->valueThreshold(), kMiB);
  // One line comes from the direct handleSizes call and one from the first queued list. The other
  // 19 lists find the threshold already at 1048576. Clearing the histogram afterwards does not
  // move it back.
  EXPECT_EQ(Lines(), std::vector<std::string>(2, "updating value of threshold to: 1048576"));
  EXPECT_EQ(thresholdTestPeer::metrics(*t).Count(), 0);  // cleared after the lists
}

// The value log reports the value sizes of a batch as one list, and none
// at all when the threshold cannot move (a percentile of 0), so that a write
// sends no message per request to the task.
TEST_F(VlogThresholdTest, TheValueLogReportsOncePerBatchWhenTheThresholdCanMove) {
  struct Case {
    double percentile;
    std::vector<std::vector<int64_t>> want;
  };
  const Case cases[] = {
      {0, {}},
      {0.9, {{10, 2000, 30}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.percentile);
    testutil::TempDir dir;
    Options o = testutil::LogOptions(dir.path());
    auto t = initVlogThreshold(Opt(c.percentile, 64, 1 << 20));
    valueLog vl;
    vl.init(o, nullptr, t.get());
    ASSERT_TRUE(vl.open());
    std::vector<request*> reqs;
    // Two requests go into one write and must come out as one list in entry order. The sizes 10
    // and 30 are below the threshold of 64 and are reported all the same.
    const std::vector<std::vector<size_t>> sizes = {{10, 2000}, {30}};
    for (const auto& rs : sizes) {
      request* r = getRequest();
      // The test holds its own reference through the write and the check, and gives it back with
      // DecrRef below.
      r->IncrRef();
      for (size_t n : rs) r->Entries.push_back(NewEntry(testutil::Key("k" + std::to_string(n), 1), testutil::Bytes(n, 'v')));
      reqs.push_back(r);
    }
    ASSERT_TRUE(vl.write(reqs));
    // No task is listening here, so what the value log sent is still in the channel.
    EXPECT_EQ(thresholdTestPeer::takeQueued(*t), c.want);
    for (request* r : reqs) r->DecrRef();
    ASSERT_TRUE(vl.Close());
  }
}

}  // namespace
}  // namespace kiv::qebdb
