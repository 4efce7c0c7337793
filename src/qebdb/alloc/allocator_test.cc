/*
 * Checks that arena memory keeps its contents across chunk growth, that parallel callers are
 * counted exactly, and that the pool reuses a returned arena up to its capacity.
 */
#include "qebdb/alloc/allocator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace kiv::qebdb::alloc {
namespace {

TEST(Allocator, AllocationsAreDistinctAlignedAndSurviveGrowth) {
  Allocator a(1024, "test");
  std::vector<std::span<uint8_t>> got;
  // The first four sizes fill the 1024-byte chunk exactly (8 + 8 + 8 + 1000); each of the other
  // three then opens a new chunk.
  for (size_t n : {1, 7, 8, 1000, 5000, 3, 100000}) {
    auto s = a.Allocate(n);
    EXPECT_EQ(s.size(), n);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(s.data()) % 8, 0u);
    // The low bytes of the seven sizes all differ, so an overlap would show up in the check below.
    std::memset(s.data(), static_cast<int>(n & 0xff), n);
    got.push_back(s);
  }
  for (auto s : got) {
    for (uint8_t b : s) ASSERT_EQ(b, static_cast<uint8_t>(s.size() & 0xff));
  }
  EXPECT_GE(a.Allocated(), 106019u);  // the sizes, each rounded up to 8
  a.Reset();
  EXPECT_EQ(a.Allocated(), 0u);
  EXPECT_GE(a.Size(), 100000u);  // the largest chunk stays
}

TEST(Allocator, ConcurrentAllocations) {
  Allocator a(4096, "test");
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t) {
    ts.emplace_back([&, t] {
      for (int i = 0; i < 1000; ++i) std::memset(a.Allocate(64).data(), t, 64);
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(a.Allocated(), 4u * 1000 * 64);
}

TEST(AllocatorPool, KeepsAtMostItsCapacity) {
  AllocatorPool pool(1);
  auto a = pool.Get(2048, "one");
  auto b = pool.Get(2048, "two");
  Allocator* first = a.get();
  a->Allocate(100);
  pool.Return(std::move(a));
  pool.Return(std::move(b));
  // The arena returned first took the only place, and it comes back although 10 bytes were asked
  // for.
  auto again = pool.Get(10, "three");
  EXPECT_EQ(again.get(), first);
  EXPECT_EQ(again->Allocated(), 0u);
  EXPECT_EQ(again->Tag(), "three");
}

}  // namespace
}  // namespace kiv::qebdb::alloc
