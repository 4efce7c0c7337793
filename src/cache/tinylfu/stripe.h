// A small per-thread number for spreading hot counters and buffers over
// cache lines, so that threads do not write to the same line.
#ifndef KIV_CACHE_TINYLFU_STRIPE_H_
#define KIV_CACHE_TINYLFU_STRIPE_H_

#include <atomic>
#include <cstddef>

namespace kiv::cache::tinylfu {

// Cache line size used for padding.
inline constexpr size_t kLine = 64;

// Stable for the calling thread; threads get consecutive numbers in the
// order they first ask. Inline, as every lookup asks.
inline size_t ThreadStripe() {
  static std::atomic<size_t> next{0};
  thread_local const size_t mine = next.fetch_add(1, std::memory_order_relaxed);
  return mine;
}

}  // namespace kiv::cache::tinylfu

#endif  // KIV_CACHE_TINYLFU_STRIPE_H_
