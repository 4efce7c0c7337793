/*
 * Tests one bit per seed and stops at the first clear one.
 */
#include "node/utils/bloom/filter.h"

#include <bit>

namespace kiv::node::utils::bloom {

ReadFilter FullFilter;
ReadFilter EmptyFilter;

bool ReadFilter::Contains(uint64_t hash) const {
  // Without entries the modulo below would divide by zero.
  if (entries.empty()) return false;
  const uint64_t bits = static_cast<uint64_t>(entries.size()) * 8;
  for (uint64_t seed : hashSeeds) {
    // With seed 0 and one entry byte, hash 1 rotates to 131072, and modulo 8 selects bit 0.
    uint64_t h = std::rotl(hash, 17) ^ seed;
    uint64_t bit = h % bits;
    if ((entries[bit / 8] & (1u << (bit % 8))) == 0) return false;
  }
  return true;
}

void Init() {
  FullFilter = ReadFilter{{0}, {0}};
  FullFilter.entries[0] = 0xFF;
  EmptyFilter = ReadFilter{{0}, {0}};
}

}  // namespace kiv::node::utils::bloom
