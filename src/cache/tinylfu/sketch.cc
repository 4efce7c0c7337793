/*
 * Counts accesses approximately in four rows of 4-bit counters, two to a byte. Slots maps a key to
 * one counter per row; Increment raises all four and Estimate takes their minimum, since
 * collisions can just inflate a counter.
 */
#include "cache/tinylfu/sketch.h"

#include <algorithm>
#include <bit>

#include "cache/tinylfu/hash.h"

namespace kiv::cache::tinylfu {

namespace {

// Bounds keep a tiny configuration useful and a huge one from overflowing.
constexpr uint64_t kMinWidth = 16;
// Clamping comes before bit_ceil, so the rounded width always fits.
constexpr uint64_t kMaxWidth = uint64_t{1} << 28;

}  // namespace

Sketch::Sketch(int64_t counters) {
  uint64_t want = counters < 1 ? 1 : static_cast<uint64_t>(counters);
  uint64_t width = std::bit_ceil(std::clamp(want, kMinWidth, kMaxWidth));
  mask_ = width - 1;
  for (auto& row : rows_) row.assign(width / 2, 0);
}

std::array<uint64_t, Sketch::kRows> Sketch::Slots(uint64_t key) const {
  // Double hashing: four indexes from two independent mixes.
  const uint64_t h1 = Mix64(key);
  // An odd step shares no factor with the power-of-two width, so the four indexes differ.
  const uint64_t h2 = Mix64(h1 ^ 0x9e3779b97f4a7c15ull) | 1;
  std::array<uint64_t, kRows> out;
  for (int i = 0; i < kRows; ++i) out[i] = (h1 + static_cast<uint64_t>(i) * h2) & mask_;
  return out;
}

void Sketch::Increment(uint64_t key) {
  const auto slots = Slots(key);
  for (int i = 0; i < kRows; ++i) {
    uint8_t& b = rows_[i][slots[i] >> 1];
    const int shift = static_cast<int>(slots[i] & 1) * 4;
    // Stopping at 15 also prevents a carry into the neighbouring counter.
    if (((b >> shift) & 0x0f) < 15) b = static_cast<uint8_t>(b + (1 << shift));
  }
}

int Sketch::Estimate(uint64_t key) const {
  const auto slots = Slots(key);
  int best = 15;
  for (int i = 0; i < kRows; ++i) {
    const uint8_t b = rows_[i][slots[i] >> 1];
    const int shift = static_cast<int>(slots[i] & 1) * 4;
    best = std::min(best, (b >> shift) & 0x0f);
  }
  return best;
}

void Sketch::Halve() {
  for (auto& row : rows_) {
    // The mask drops the bit that slides between nibbles: 0x35 shifts to 0x1a and becomes 0x12, so
    // 3 and 5 turn into 1 and 2.
    for (auto& b : row) b = static_cast<uint8_t>((b >> 1) & 0x77);
  }
}

void Sketch::Clear() {
  for (auto& row : rows_) std::fill(row.begin(), row.end(), 0);
}

}  // namespace kiv::cache::tinylfu
