/*
 * Checks how an end spreads through a tree of contexts, which reason each reports, how deadlines
 * combine, and that waiting threads wake. The last test takes a Closer, whose stop signal is
 * itself a context, through its order of use: count the tasks, start them, signal, wait.
 */
#include "qebdb/sync/context.h"

#include <gtest/gtest.h>

#include <thread>

#include "qebdb/sync/closer.h"

namespace kiv::qebdb::sync {
namespace {

using namespace std::chrono_literals;

TEST(Context, BackgroundNeverEnds) {
  Context bg;
  bg.Cancel();
  EXPECT_FALSE(bg.Done());
  EXPECT_TRUE(bg.Err());
  EXPECT_EQ(bg.Deadline(), std::nullopt);
  EXPECT_EQ(bg.doneEvent(), nullptr);
}

TEST(Context, CancelReachesChildrenNotParents) {
  Context parent = Context::WithCancel(Context::Background());
  Context child = Context::WithCancel(parent);
  Context grandchild = Context::WithCancel(child);
  Context sibling = Context::WithCancel(parent);
  child.Cancel();
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(grandchild.Done());
  EXPECT_FALSE(parent.Done());
  EXPECT_FALSE(sibling.Done());
  EXPECT_TRUE(Is(grandchild.Err().error(), ErrCanceled));
  EXPECT_EQ(grandchild.Err().error().message(), "context canceled");

  parent.Cancel();
  EXPECT_TRUE(sibling.Done());
  // A child of an ended context starts ended.
  EXPECT_TRUE(Context::WithCancel(parent).Done());
  Context copy = sibling;
  EXPECT_TRUE(copy.Done());  // copies share the signal
}

TEST(Context, Deadlines) {
  Context parent = Context::WithTimeout(Context::Background(), 5ms);
  Context later = Context::WithTimeout(parent, 1h);
  ASSERT_TRUE(later.Deadline());
  EXPECT_EQ(later.Deadline(), parent.Deadline());  // the earlier one holds
  // Nothing cancels either context: Wait sleeps until the inherited 5 ms deadline, then its Done
  // check records the end.
  later.Wait();
  EXPECT_TRUE(Is(later.Err().error(), ErrDeadlineExceeded));
  EXPECT_EQ(later.Err().error().message(), "context deadline exceeded");
  // parent notices the passed deadline by itself here; a child's end does not travel up.
  EXPECT_TRUE(parent.Done());
  // Cancelled before its deadline: the cancellation is what it reports.
  Context c = Context::WithTimeout(Context::Background(), 1h);
  c.Cancel();
  EXPECT_TRUE(Is(c.Err().error(), ErrCanceled));
}

TEST(Context, CancelFromAnotherTask) {
  Context c = Context::WithCancel(Context::Background());
  std::vector<Context> children;
  for (int i = 0; i < 50; ++i) children.push_back(Context::WithCancel(c));
  std::thread t([&] { c.Cancel(); });
  // Returns for each child whether the cancel has reached it already or arrives during the wait.
  for (auto& k : children) k.Wait();
  t.join();
}

TEST(Closer, SignalAndWaitWaitsForEveryTask) {
  Closer closer(0);
  std::atomic<int> finished{0};
  std::vector<std::thread> tasks;
  // Counted before the threads start, so the wait cannot find a zero count while tasks are still
  // to run.
  closer.AddRunning(3);
  for (int i = 0; i < 3; ++i) {
    tasks.emplace_back([&] {
      closer.Ctx().Wait();
      // Raised before Done, so all three are in once SignalAndWait returns.
      ++finished;
      closer.Done();
    });
  }
  EXPECT_FALSE(closer.HasBeenClosed());
  closer.SignalAndWait();
  EXPECT_TRUE(closer.HasBeenClosed());
  EXPECT_EQ(finished, 3);
  for (auto& t : tasks) t.join();
}

}  // namespace
}  // namespace kiv::qebdb::sync
