// Sketch: approximate access counts in a count-min sketch of 4-bit counters
// (four rows), the cache's admission memory. Counts saturate at 15 and are
// halved periodically so that past popularity fades.
#ifndef KIV_CACHE_TINYLFU_SKETCH_H_
#define KIV_CACHE_TINYLFU_SKETCH_H_

#include <array>
#include <cstdint>
#include <vector>

namespace kiv::cache::tinylfu {

class Sketch {
 public:
  // Each row is as wide as the next power of two at or above `counters`.
  explicit Sketch(int64_t counters);

  void Increment(uint64_t key);
  // The smallest of the key's four counters: never below its true count
  // since the last halving (up to saturation).
  int Estimate(uint64_t key) const;
  // Halves every counter.
  void Halve();
  void Clear();

  uint64_t Width() const { return mask_ + 1; }

 private:
  static constexpr int kRows = 4;
  std::array<uint64_t, kRows> Slots(uint64_t key) const;

  uint64_t mask_;
  std::array<std::vector<uint8_t>, kRows> rows_;  // two counters per byte
};

}  // namespace kiv::cache::tinylfu

#endif  // KIV_CACHE_TINYLFU_SKETCH_H_
