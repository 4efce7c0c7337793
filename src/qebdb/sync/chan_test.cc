/*
 * Exercises the queue first from one thread, where full, empty and closed results are predictable,
 * then across threads that block and wake each other. The threaded tests close the queue to let
 * receivers finish.
 */
#include "qebdb/sync/chan.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace kiv::qebdb::sync {
namespace {

TEST(Chan, QueuesInOrderUpToItsCapacity) {
  Chan<int> ch(2);
  EXPECT_EQ(ch.Cap(), 2u);
  int a = 1, b = 2, c = 3;
  EXPECT_TRUE(ch.TrySend(a));
  EXPECT_TRUE(ch.TrySend(b));
  EXPECT_FALSE(ch.TrySend(c));  // full
  EXPECT_EQ(ch.Len(), 2u);
  EXPECT_EQ(ch.Recv(), 1);
  std::optional<int> out;
  EXPECT_EQ(ch.TryRecv(out), RecvStatus::kValue);
  EXPECT_EQ(out, 2);
  // Empty but still open, so kEmpty rather than kClosed; out is not written.
  EXPECT_EQ(ch.TryRecv(out), RecvStatus::kEmpty);
  EXPECT_EQ(Chan<int>(0).Cap(), 1u);
}

TEST(Chan, CloseDrainsThenEnds) {
  Chan<std::string> ch(4);
  ASSERT_TRUE(ch.Send("a"));
  ch.Close();
  ch.Close();
  // There is room for three more, so only the closed state refuses this.
  EXPECT_FALSE(ch.Send("b"));
  EXPECT_EQ(ch.Recv(), "a");
  EXPECT_EQ(ch.Recv(), std::nullopt);
  std::optional<std::string> out;
  EXPECT_EQ(ch.TryRecv(out), RecvStatus::kClosed);
}

TEST(Chan, BlockedSendersAndReceiversWake) {
  Chan<int> ch(1);
  std::thread recv([&] {
    for (int want = 0; want < 1000; ++want) ASSERT_EQ(ch.Recv(), want);
    EXPECT_EQ(ch.Recv(), std::nullopt);
  });
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(ch.Send(i));
  ch.Close();
  recv.join();

  Chan<int> full(1);
  ASSERT_TRUE(full.Send(0));
  // full is never drained, so Send returns false whether Close runs before it or while it waits.
  std::thread blocked([&] { EXPECT_FALSE(full.Send(1)); });  // refused once closed
  full.Close();
  blocked.join();
}

TEST(Chan, ManyProducersAndConsumers) {
  Chan<int> ch(8);
  constexpr int producers = 4, each = 2000;
  std::vector<std::thread> threads;
  std::atomic<long> sum{0};
  for (int p = 0; p < producers; ++p) {
    threads.emplace_back([&] {
      for (int i = 1; i <= each; ++i) ASSERT_TRUE(ch.Send(i));
    });
  }
  std::vector<std::thread> consumers;
  for (int c = 0; c < 3; ++c) {
    consumers.emplace_back([&] {
      while (auto v = ch.Recv()) sum += *v;
    });
  }
  for (auto& t : threads) t.join();
  // Closed only after the producers are joined; earlier, a Send could be refused and fail its
  // assertion.
  ch.Close();
  for (auto& t : consumers) t.join();
  // Each producer sends 1 to 2000, which sums to 2001000; four make 8004000.
  EXPECT_EQ(sum, static_cast<long>(producers) * each * (each + 1) / 2);
}

}  // namespace
}  // namespace kiv::qebdb::sync
