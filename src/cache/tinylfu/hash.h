// Key mixing for the cache's sketches and shards. Store keys are structured
// (a table id above a block index), so every use of a key goes through a
// full-avalanche mix first.
#ifndef KIV_CACHE_TINYLFU_HASH_H_
#define KIV_CACHE_TINYLFU_HASH_H_

#include <cstdint>

namespace kiv::cache::tinylfu {

inline uint64_t Mix64(uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ull;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebull;
  x ^= x >> 31;
  return x;
}

}  // namespace kiv::cache::tinylfu

#endif  // KIV_CACHE_TINYLFU_HASH_H_
