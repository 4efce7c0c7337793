/*
 * Checks which case Select takes when several are ready, when queues are closed, and when it must
 * sleep until another thread, an event or a deadline makes one ready. The stress test sends
 * through Select from three producers to two consumers and counts what arrives.
 */
#include "qebdb/sync/select.h"

#include <gtest/gtest.h>

#include <thread>

#include "qebdb/sync/closer.h"

namespace kiv::qebdb::sync {
namespace {

using namespace std::chrono_literals;

TEST(Select, EarlierReadyCaseWins) {
  Chan<int> a(1), b(1);
  ASSERT_TRUE(a.Send(1));
  ASSERT_TRUE(b.Send(2));
  std::optional<int> x, y;
  EXPECT_EQ(Select(Recv(a, x), Recv(b, y)), 0);
  EXPECT_EQ(x, 1);
  // a is now empty, so the first case is not ready and b's is taken.
  EXPECT_EQ(Select(Recv(a, x), Recv(b, y)), 1);
  EXPECT_EQ(y, 2);
}

TEST(Select, ClosedQueues) {
  Chan<int> ch(1);
  ch.Close();
  std::optional<int> out = 5;
  EXPECT_EQ(Select(Recv(ch, out)), 0);
  EXPECT_EQ(out, std::nullopt);
  int v = 3;
  // Starts true so that the false below must come from Select.
  bool sent = true;
  EXPECT_EQ(Select(Send(ch, v, &sent)), 0);
  EXPECT_FALSE(sent);
}

TEST(Select, SendWaitsForRoom) {
  Chan<int> ch(1);
  ASSERT_TRUE(ch.Send(0));
  std::thread t([&] {
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(ch.Recv(), 0);
  });
  int v = 7;
  bool sent = false;
  Context never;
  // A background context has no event to wait on; the sleep ends when the thread takes 0 out and
  // makes room.
  EXPECT_EQ(Select(Done(never), Send(ch, v, &sent)), 1);
  EXPECT_TRUE(sent);
  t.join();
  EXPECT_EQ(ch.Recv(), 7);
}

TEST(Select, DeadlinesAndWakeUps) {
  Chan<int> ch(1);
  std::optional<int> out;
  const auto start = Clock::now();
  EXPECT_EQ(SelectUntil(start + 5ms, Recv(ch, out)), -1);
  EXPECT_GE(Clock::now() - start, 5ms);

  Event e;
  std::thread t([&] {
    std::this_thread::sleep_for(2ms);
    e.Set();
  });
  EXPECT_EQ(Select(Recv(ch, out), Fired(e)), 1);
  t.join();

  Closer closer;
  std::thread signal([&] { closer.Signal(); });
  EXPECT_EQ(Select(Recv(ch, out), Done(closer.Ctx())), 1);
  signal.join();

  auto soon = Context::WithTimeout(Context::Background(), 3ms);
  // No one cancels soon: Select wakes at its deadline, and checking the case again ends the
  // context.
  EXPECT_EQ(Select(Recv(ch, out), Done(soon)), 1);
  EXPECT_TRUE(Is(soon.Err().error(), ErrDeadlineExceeded));
}

// Producers and consumers meeting only through Select, with a stop signal:
// every value sent is received once.
TEST(Select, Stress) {
  Chan<int> ch(4);
  Closer closer;
  constexpr int producers = 3, each = 3000;
  std::atomic<long> received{0};
  std::vector<std::thread> threads;
  for (int p = 0; p < producers; ++p) {
    threads.emplace_back([&] {
      for (int i = 0; i < each; ++i) {
        int v = 1;
        bool sent = false;
        // closer is not signalled in this test, so the send, index 1, is the only valid outcome.
        ASSERT_EQ(Select(Done(closer.Ctx()), Send(ch, v, &sent)), 1);
        ASSERT_TRUE(sent);
      }
    });
  }
  std::vector<std::thread> consumers;
  closer.AddRunning(2);
  for (int c = 0; c < 2; ++c) {
    consumers.emplace_back([&] {
      for (;;) {
        std::optional<int> v;
        if (Select(Recv(ch, v), Done(closer.Ctx())) == 1) break;
        // Case 0 with no value means closed and drained.
        if (!v) break;
        received += *v;
      }
      closer.Done();
    });
  }
  for (auto& t : threads) t.join();
  ch.Close();  // consumers drain what is queued, then see the end
  closer.Wait();
  for (auto& t : consumers) t.join();
  // Each value is 1, so the sum counts receipts: 3 * 3000 = 9000.
  EXPECT_EQ(received, producers * each);
}

}  // namespace
}  // namespace kiv::qebdb::sync
