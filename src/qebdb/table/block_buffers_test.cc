#include "qebdb/table/block_buffers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <random>
#include <thread>
#include <vector>

namespace kiv::qebdb::table {
namespace {

struct held {
  blockBuffer buf;
  size_t n;
  uint8_t mark;
};

// Every byte of every buffer still holds its own mark: no two buffers
// share memory, and each holds the bytes asked for.
void expectIntact(const std::vector<held>& all) {
  for (const held& h : all) {
    for (size_t i = 0; i < h.n; ++i) {
      if (h.buf[i] != h.mark) {
        ADD_FAILURE() << "buffer of " << h.n << " bytes overwritten at " << i;
        return;
      }
    }
  }
}

// Buffers taken on several threads, of sizes across the pooled classes,
// past them, and past one chunk's worth, are returned in shuffled order,
// many by another thread than the one that took them (as the cache's task
// releases most blocks), then taken again.
TEST(BlockBuffers, BuffersNeverOverlapAcrossThreadsAndReuse) {
  const size_t sizes[] = {1, 100, 4096, 4097, 8192, 12000, 65536, 65537, 200000};
  constexpr int threads = 4;
  // Of the smallest class, more than a chunk holds, on each thread.
  constexpr int small = 600, large = 40;
  std::vector<std::vector<held>> taken(threads);
  for (int round = 0; round < 2; ++round) {
    std::vector<std::thread> ts;
    for (int t = 0; t < threads; ++t) {
      ts.emplace_back([&, t] {
        uint8_t mark = static_cast<uint8_t>(t * 61 + round);
        for (int i = 0; i < small; ++i) {
          for (size_t n : sizes) {
            if (n > 4096 && i >= large) continue;
            blockBuffer b = takeBlockBuffer(n);
            ASSERT_NE(b.get(), nullptr);
            ASSERT_GE(b.get_deleter().cap, n);
            std::memset(b.get(), ++mark, n);
            taken[t].push_back({std::move(b), n, mark});
          }
        }
      });
    }
    for (auto& t : ts) t.join();
    std::vector<held> all;
    for (auto& v : taken) {
      for (auto& h : v) all.push_back(std::move(h));
      v.clear();
    }
    expectIntact(all);
    std::shuffle(all.begin(), all.end(), std::mt19937(7 + round));
    // Half released here, half by a thread of their own.
    std::vector<held> other(std::make_move_iterator(all.begin() + all.size() / 2),
                            std::make_move_iterator(all.end()));
    all.resize(all.size() / 2);
    std::thread releaser([&] { other.clear(); });
    all.clear();
    releaser.join();
  }
}

}  // namespace
}  // namespace kiv::qebdb::table
