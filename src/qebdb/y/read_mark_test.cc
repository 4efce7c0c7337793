#include "qebdb/y/read_mark.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace kiv::qebdb::y {
namespace {

TEST(ReadMark, DoneUntilStaysBelowTheOldestRunningRead) {
  ReadMark m;
  m.SetDoneUntil(3);
  EXPECT_EQ(m.DoneUntil(), 3u);
  std::atomic<uint64_t> next{6};
  const ReadMark::Read a = m.BeginBelow(next);
  EXPECT_EQ(a.ts, 5u);
  next = 9;
  const ReadMark::Read b = m.BeginBelow(next);
  EXPECT_EQ(b.ts, 8u);
  EXPECT_EQ(m.DoneUntil(), 4u);
  m.Done(a);
  EXPECT_EQ(m.DoneUntil(), 7u);
  m.Done(b);
  // Never above the newest read begun, whatever next says.
  next = 20;
  EXPECT_EQ(m.DoneUntil(), 8u);
  // A read at a given timestamp, as a snapshot's export begins one.
  const ReadMark::Read c = m.Begin(12);
  EXPECT_EQ(m.DoneUntil(), 11u);
  m.Done(c);
  EXPECT_EQ(m.DoneUntil(), 12u);
  m.Done(ReadMark::Read{});  // holds nothing
}

// More reads at once than the table has slots: the rest are kept in the
// overflow list and count the same.
TEST(ReadMark, ReadsBeyondTheSlotsCountToo) {
  ReadMark m;
  std::atomic<uint64_t> next{100};
  std::vector<ReadMark::Read> reads;
  for (int i = 0; i < 600; ++i) {
    reads.push_back(m.BeginBelow(next));
    next.fetch_add(1);
  }
  EXPECT_EQ(m.DoneUntil(), 98u);
  // End them newest first: the oldest keeps the mark until it ends.
  for (size_t i = reads.size(); i-- > 1;) {
    m.Done(reads[i]);
    ASSERT_EQ(m.DoneUntil(), 98u) << i;
  }
  m.Done(reads[0]);
  EXPECT_EQ(m.DoneUntil(), 99u + 599u);
}

// Readers begin and end on several threads while next moves and another
// thread asks for DoneUntil: no answer is ever above a running read, and
// answers never go back.
TEST(ReadMark, ConcurrentReadsAreNeverPassed) {
  ReadMark m;
  std::atomic<uint64_t> next{1};
  std::atomic<bool> stop{false};
  std::atomic<int> passed{0}, wentBack{0};
  std::thread writer([&] {
    while (!stop.load()) next.fetch_add(1);
  });
  std::thread watcher([&] {
    uint64_t last = 0;
    while (!stop.load()) {
      const uint64_t d = m.DoneUntil();
      if (d < last) wentBack.fetch_add(1);
      last = d;
    }
  });
  std::vector<std::thread> readers;
  for (int t = 0; t < 6; ++t) {
    readers.emplace_back([&, t] {
      std::vector<ReadMark::Read> held;
      for (int i = 0; i < 20000; ++i) {
        held.push_back(m.BeginBelow(next));
        for (const auto& r : held) {
          if (m.DoneUntil() > r.ts) passed.fetch_add(1);
        }
        // Up to 3 reads open at once per thread, ended in varied order.
        if (held.size() > static_cast<size_t>(1 + (i + t) % 3)) {
          const size_t k = static_cast<size_t>(i) % held.size();
          m.Done(held[k]);
          held.erase(held.begin() + static_cast<std::ptrdiff_t>(k));
        }
      }
      for (const auto& r : held) m.Done(r);
    });
  }
  for (auto& r : readers) r.join();
  stop = true;
  writer.join();
  watcher.join();
  EXPECT_EQ(passed.load(), 0);
  EXPECT_EQ(wentBack.load(), 0);
}

}  // namespace
}  // namespace kiv::qebdb::y
