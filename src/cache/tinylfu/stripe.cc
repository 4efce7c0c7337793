/*
 * Gives each thread a number on its first call and repeats it afterwards.
 */
#include "cache/tinylfu/stripe.h"

#include <atomic>

namespace kiv::cache::tinylfu {

size_t ThreadStripe() {
  static std::atomic<size_t> next{0};
  thread_local const size_t mine = next.fetch_add(1, std::memory_order_relaxed);
  return mine;
}

}  // namespace kiv::cache::tinylfu
