#include "qebdb/y/watermark.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <thread>
#include <vector>

#include "qebdb/y/rand.h"

namespace kiv::qebdb::y {
namespace {

using namespace std::chrono_literals;

// A watermark with the closer its owner would keep.
class WaterMarkTest : public testing::Test {
 protected:
  void SetUp() override { w_.Init(closer_); }
  void TearDown() override { closer_.SignalAndWait(); }

  // The watermark does not reach idx within a while.
  void ExpectNotReached(uint64_t idx) {
    auto ctx = sync::Context::WithTimeout(sync::Context::Background(), 20ms);
    EXPECT_FALSE(w_.WaitForMark(ctx, idx));
  }

  sync::Closer closer_{1};
  WaterMark w_{"test"};
};

TEST_F(WaterMarkTest, OutOfOrderDoneMovesInOneStep) {
  w_.Begin(1);
  w_.Begin(2);
  w_.Done(2);
  ExpectNotReached(1);
  EXPECT_EQ(w_.DoneUntil(), 0u);
  EXPECT_EQ(w_.LastIndex(), 2u);

  std::vector<std::thread> waiters;
  std::atomic<int> woken{0};
  for (uint64_t idx : {1, 2}) {
    waiters.emplace_back([&, idx] {
      ASSERT_TRUE(w_.WaitForMark(sync::Context::Background(), idx));
      ++woken;
    });
  }
  std::this_thread::sleep_for(5ms);  // let them queue (not required for correctness)
  w_.Done(1);
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken, 2);
  EXPECT_EQ(w_.DoneUntil(), 2u);
}

TEST_F(WaterMarkTest, DoneWithoutBeginCountsAsDone) {
  w_.Done(5);
  ASSERT_TRUE(w_.WaitForMark(sync::Context::Background(), 5));
  EXPECT_EQ(w_.DoneUntil(), 5u);
}

TEST_F(WaterMarkTest, WaitForDoneIndexReturnsAtOnce) {
  w_.Done(3);
  ASSERT_TRUE(w_.WaitForMark(sync::Context::Background(), 3));
  auto cancelled = sync::Context::WithCancel(sync::Context::Background());
  cancelled.Cancel();
  EXPECT_TRUE(w_.WaitForMark(cancelled, 2));
  EXPECT_TRUE(w_.WaitForMark(cancelled, 3));
  auto r = w_.WaitForMark(cancelled, 4);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), sync::ErrCanceled));
  auto late = sync::Context::WithTimeout(sync::Context::Background(), 2ms);
  r = w_.WaitForMark(late, 4);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), sync::ErrDeadlineExceeded));
}

TEST_F(WaterMarkTest, IndexZeroMarks) {
  // With a list, only the listed indices count: index 0 would hold the
  // watermark back.
  w_.BeginMany({1, 2});
  w_.DoneMany({2, 1});
  ASSERT_TRUE(w_.WaitForMark(sync::Context::Background(), 2));
  EXPECT_EQ(w_.LastIndex(), 2u);
}

TEST_F(WaterMarkTest, IndexZeroWithoutListIsProcessed) {
  w_.Begin(0);
  w_.Begin(1);
  w_.Done(1);
  ExpectNotReached(1);
  EXPECT_EQ(w_.DoneUntil(), 0u);
  w_.Done(0);
  ASSERT_TRUE(w_.WaitForMark(sync::Context::Background(), 1));
}

// Many tasks begin and finish indices in random order while others wait:
// the watermark ends at the last index, and no waiter is left behind.
TEST_F(WaterMarkTest, ConcurrentBeginDoneAndWaits) {
  constexpr uint64_t n = 4000;
  constexpr int workers = 4;
  for (uint64_t i = 1; i <= n; ++i) w_.Begin(i);
  std::vector<std::thread> threads;
  for (int t = 0; t < workers; ++t) {
    threads.emplace_back([&, t] {
      std::vector<uint64_t> mine;
      for (uint64_t i = 1 + t; i <= n; i += workers) mine.push_back(i);
      Rand r(static_cast<uint64_t>(t) + 1);
      for (size_t i = mine.size(); i > 1; --i) std::swap(mine[i - 1], mine[r.Uint64n(i)]);
      for (uint64_t i : mine) w_.Done(i);
    });
    threads.emplace_back([&, t] {
      for (uint64_t i = 100 + t; i <= n; i += 397) {
        ASSERT_TRUE(w_.WaitForMark(sync::Context::Background(), i));
        ASSERT_GE(w_.DoneUntil(), i);
      }
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_TRUE(w_.WaitForMark(sync::Context::Background(), n));
  EXPECT_EQ(w_.DoneUntil(), n);
}

// A waiter that gives up leaves the others waiting on the same and lower
// indices, and a jump past many waiting indices wakes all of them.
TEST_F(WaterMarkTest, CancelledWaiterLeavesOthers) {
  for (uint64_t i = 1; i <= 100; ++i) w_.Begin(i);
  std::vector<std::thread> waiters;
  std::atomic<int> woken{0};
  for (uint64_t idx : {10, 50, 50, 100}) {
    waiters.emplace_back([&, idx] {
      ASSERT_TRUE(w_.WaitForMark(sync::Context::Background(), idx));
      ASSERT_GE(w_.DoneUntil(), idx);
      ++woken;
    });
  }
  ExpectNotReached(50);
  for (uint64_t i = 100; i >= 2; --i) w_.Done(i);
  ExpectNotReached(10);
  EXPECT_EQ(woken, 0);
  w_.Done(1);
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken, 4);
  EXPECT_EQ(w_.DoneUntil(), 100u);
}

TEST(WaterMarkDeathTest, IndexBelowDoneUntilStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        sync::Closer closer(1);
        WaterMark w("vedada.TxnTimestamp");
        w.Init(closer);
        w.Done(5);
        (void)w.WaitForMark(sync::Context::Background(), 5);
        w.Done(3);
        (void)w.WaitForMark(sync::Context::Background(), 6);
      },
      testing::ExitedWithCode(1), "Name: vedada.TxnTimestamp doneUntil: 5. Index: 3");
}

}  // namespace
}  // namespace kiv::qebdb::y
