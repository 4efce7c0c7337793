/*
 * A bloom filter over a power-of-two bit array. Add and Has must derive identical probe positions
 * from a key, or a marked key could be reported absent; Clear unmarks everything but keeps the
 * size.
 */
#include "cache/tinylfu/doorkeeper.h"

#include <algorithm>
#include <bit>

#include "cache/tinylfu/hash.h"

namespace kiv::cache::tinylfu {

namespace {

constexpr uint64_t kMinBits = 512;
constexpr uint64_t kMaxBits = uint64_t{1} << 32;

}  // namespace

Doorkeeper::Doorkeeper(int64_t expected) {
  // About ten bits per key for 1% with seven probes.
  const uint64_t keys = expected < 1 ? 1 : static_cast<uint64_t>(expected);
  // Comparing before multiplying keeps keys * 10 from overflowing. For 1000 keys, 10000 bits round
  // up to 16384, or 256 words.
  const uint64_t want = keys > kMaxBits / 10 ? kMaxBits : keys * 10;
  const uint64_t bits = std::bit_ceil(std::clamp(want, kMinBits, kMaxBits));
  mask_ = bits - 1;
  bits_.assign(bits / 64, 0);
}

bool Doorkeeper::Add(uint64_t key) {
  const uint64_t h1 = Mix64(key ^ 0x6a09e667f3bcc909ull);
  // An odd step shares no factor with the power-of-two bit count, so a key's probes land on
  // distinct bits.
  const uint64_t h2 = Mix64(h1) | 1;
  bool had = true;
  for (int i = 0; i < kProbes; ++i) {
    const uint64_t bit = (h1 + static_cast<uint64_t>(i) * h2) & mask_;
    uint64_t& word = bits_[bit >> 6];
    const uint64_t m = uint64_t{1} << (bit & 63);
    if (!(word & m)) {
      had = false;
      word |= m;
    }
  }
  return had;
}

bool Doorkeeper::Has(uint64_t key) const {
  const uint64_t h1 = Mix64(key ^ 0x6a09e667f3bcc909ull);
  const uint64_t h2 = Mix64(h1) | 1;
  for (int i = 0; i < kProbes; ++i) {
    const uint64_t bit = (h1 + static_cast<uint64_t>(i) * h2) & mask_;
    if (!(bits_[bit >> 6] & (uint64_t{1} << (bit & 63)))) return false;
  }
  return true;
}

void Doorkeeper::Clear() { std::fill(bits_.begin(), bits_.end(), 0); }

}  // namespace kiv::cache::tinylfu
