// AccessBuffer: lookups' access records, gathered in per-thread stripes and
// handed on in batches, so that a lookup never waits on a shared lock. It is
// lossy by design: a record that finds its stripe busy is dropped, as the
// frequencies it feeds are estimates anyway.
#ifndef KIV_CACHE_TINYLFU_ACCESS_BUFFER_H_
#define KIV_CACHE_TINYLFU_ACCESS_BUFFER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cache/tinylfu/spin_lock.h"
#include "cache/tinylfu/stripe.h"

namespace kiv::cache::tinylfu {

class AccessBuffer {
 public:
  // batch: records per handed-on batch, at least 1.
  explicit AccessBuffer(size_t batch);

  // Records key. True when this completed the stripe's batch, which is then
  // moved into `full`.
  bool Push(uint64_t key, std::vector<uint64_t>& full);
  // Moves out every partial batch, waiting for busy stripes.
  std::vector<std::vector<uint64_t>> Drain();

 private:
  static constexpr size_t kStripes = 64;
  struct alignas(kLine) Stripe {
    SpinLock mu;
    std::vector<uint64_t> keys;
  };

  const size_t batch_;
  std::array<Stripe, kStripes> stripes_;
};

}  // namespace kiv::cache::tinylfu

#endif  // KIV_CACHE_TINYLFU_ACCESS_BUFFER_H_
