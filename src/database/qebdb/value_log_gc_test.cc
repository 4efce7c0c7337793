/*
 * Checks the size threshold by calling Tick directly, and the thread's lifetime through Start and
 * Stop. Lambdas supply the log size and record collections, so no store is needed.
 */
#include "database/qebdb/value_log_gc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace kiv::database::qebdb {
namespace {

TEST(ValueLogGCTest, CollectsOnlyAboveOneGiB) {
  // Exactly 1 GiB must not collect, one byte more must, and in memory even 5 GiB must not.
  struct Case {
    int64_t bytes;
    bool inMemory;
    int want;
  } cases[] = {
      {0, false, 0},
      {int64_t{1} << 30, false, 0},
      {(int64_t{1} << 30) + 1, false, 1},
      {int64_t{5} << 30, false, 1},
      {int64_t{5} << 30, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    int calls = 0;
    double ratio = 0;
    valueLogGC gc([&] { return c.bytes; },
                  [&](double r) {
                    ++calls;
                    ratio = r;
                  },
                  c.inMemory);
    gc.Tick();
    EXPECT_EQ(calls, c.want);
    if (calls) {
      EXPECT_EQ(ratio, 0.5);
    }
  }
}

TEST(ValueLogGCTest, StopEndsTheTaskAndWaitsForACollection) {
  std::atomic<int> calls{0};
  std::atomic<bool> inside{false};
  valueLogGC gc([] { return (int64_t{1} << 30) + 1; },
                [&](double) {
                  // The flag stays true until after the count rises, so a Stop that returned in
                  // mid-collection could be caught by the check below.
                  inside = true;
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
                  ++calls;
                  inside = false;
                },
                false);
  gc.Start(std::chrono::milliseconds(1));
  // Allows at least 5 s for the first collection to finish before stopping.
  for (int i = 0; i < 5000 && calls.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  gc.Stop();
  EXPECT_FALSE(inside.load());
  const int after = calls.load();
  EXPECT_GE(after, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(calls.load(), after);
  gc.Stop();
}

TEST(ValueLogGCTest, StopBeforeTheFirstTick) {
  // A plain int is enough, because Stop joins the thread before the count is read.
  int calls = 0;
  valueLogGC gc([] { return int64_t{2} << 30; }, [&](double) { ++calls; }, false);
  gc.Start();  // 300 s: Stop must not wait for the tick
  gc.Stop();
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace kiv::database::qebdb
