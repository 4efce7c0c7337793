/*
 * The tests check that a generator repeats for an equal seed and stays in range, and that the
 * process-wide draws restart on a reseed yet differ between threads.
 */
#include "qebdb/y/rand.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace kiv::qebdb::y {
namespace {

TEST(Rand, SeedableGeneratorRepeats) {
  Rand a(42), b(42), c(43);
  for (int i = 0; i < 100; ++i) {
    const uint64_t x = a.Uint64();
    EXPECT_EQ(x, b.Uint64());
    EXPECT_NE(x, c.Uint64());
  }
  Rand r(7);
  for (int i = 0; i < 1000; ++i) {
    EXPECT_LT(r.Uint64n(1000), 1000u);
    const double f = r.Float64();
    EXPECT_GE(f, 0.0);
    EXPECT_LT(f, 1.0);
  }
}

TEST(Rand, ProcessWideStreams) {
  SeedRand(99);
  const uint64_t first = RandUint64();
  SeedRand(99);
  EXPECT_EQ(RandUint64(), first);  // a reseed restarts this task's stream
  uint64_t other = 0;
  // The join comes before other is read. The new thread shares seed 99 but has another stream
  // number.
  std::thread([&] { other = RandUint64(); }).join();
  EXPECT_NE(other, first);  // each task has a stream of its own
  std::set<uint64_t> below;
  // With 1000 draws, missing one of ten values is practically impossible.
  for (int i = 0; i < 1000; ++i) below.insert(RandUint64n(10));
  EXPECT_EQ(below.size(), 10u);
}

}  // namespace
}  // namespace kiv::qebdb::y
