/*
 * Runs the throttle with real threads: blocking at the limit, an error taken by Do or kept for
 * Finish, and the stop on an unmatched Done. Outside the death test, the Done calls must match the
 * Do calls that succeeded, since an extra one ends the process.
 */
#include "qebdb/y/throttle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace kiv::qebdb::y {
namespace {

using namespace std::chrono_literals;

inline constexpr Sentinel ErrTask{"task failed"};

TEST(Throttle, BoundsRunningTasks) {
  Throttle t(3);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(t.Do());
  std::atomic<bool> fourth{false};
  std::thread th([&] {
    ASSERT_TRUE(t.Do());
    fourth = true;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(fourth);  // all three slots taken
  t.Done();
  th.join();
  EXPECT_TRUE(fourth);
  // Two of the first three tasks and the fourth still hold slots.
  for (int i = 0; i < 3; ++i) t.Done();
  EXPECT_TRUE(t.Finish());
}

TEST(Throttle, ErrorReachesTheNextDoOnce) {
  Throttle t(3);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(t.Do());
  t.Done(Fail(ErrTask));
  // A free slot and a queued error: the error wins and is consumed.
  auto r = t.Do();
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrTask));
  // The refused Do took no slot, so two tasks are left to end, not three.
  t.Done();
  t.Done();
  EXPECT_TRUE(t.Finish());
}

TEST(Throttle, FinishReturnsTheFirstQueuedError) {
  Throttle t(4);
  std::vector<std::thread> tasks;
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(t.Do());
  for (int i = 0; i < 4; ++i) {
    tasks.emplace_back([&t, i] { t.Done(i == 2 ? Result<void>(Fail(ErrTask)) : Result<void>{}); });
  }
  for (auto& th : tasks) th.join();
  auto r = t.Finish();
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrTask));
  // Later calls return the same without waiting.
  auto again = t.Finish();
  ASSERT_FALSE(again);
  EXPECT_TRUE(Is(again.error(), ErrTask));
}

// Many tasks through a small throttle: never more than max at once.
TEST(Throttle, ManyTasks) {
  constexpr int max = 4;
  Throttle t(max);
  std::atomic<int> running{0}, peak{0}, done{0};
  std::vector<std::thread> tasks;
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(t.Do());
    tasks.emplace_back([&] {
      const int now = ++running;
      int p = peak.load();
      // A failed exchange reloads p, so the loop ends once peak is at least now.
      while (now > p && !peak.compare_exchange_weak(p, now)) {
      }
      // Counted down before Done frees the slot; the other way round, the next task could count up
      // first and push peak to 5.
      --running;
      ++done;
      t.Done();
    });
  }
  // Finish waits for the Done calls, not for the threads to exit, hence the joins.
  EXPECT_TRUE(t.Finish());
  for (auto& th : tasks) th.join();
  EXPECT_EQ(done, 200);
  EXPECT_LE(peak, max);
}

TEST(ThrottleDeathTest, DoneWithoutDoStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Throttle t(2);
        t.Done();
      },
      testing::ExitedWithCode(1), "Throttle Do Done mismatch");
}

}  // namespace
}  // namespace kiv::qebdb::y
