// The bloom filter of sorted tables: the bit array followed by one byte
// holding the number of probes k. Tables store it byte for byte, so its
// hash, sizing and probing are fixed.
#ifndef KIV_QEBDB_Y_BLOOM_H_
#define KIV_QEBDB_Y_BLOOM_H_

#include <cstdint>
#include <span>
#include <vector>

namespace kiv::qebdb::y {

using Filter = std::vector<uint8_t>;

// The filter hash of a key (seed 0xbc9f1d34, multiplier 0xc6a4a793). The
// store hashes user keys.
uint32_t Hash(std::span<const uint8_t> b);

// Bits per key for n entries at false-positive rate p:
// ceil(0.69314718056 * (-n ln p / 0.69314718056^2) / n). Files depend on
// this exact computation. A rate that is not above 0 gives 0.
int BloomBitsPerKey(int numEntries, double fp);

// A new filter over the key hashes.
Filter NewFilter(std::span<const uint32_t> keys, int bitsPerKey);
// Appends a filter over the key hashes to buf.
void appendFilter(std::vector<uint8_t>& buf, std::span<const uint32_t> keys, int bitsPerKey);
// Grows buf by n zero bytes; a short capacity grows from 1024 by quarters.
void extend(std::vector<uint8_t>& buf, size_t n);

// False only when the key is surely absent. A filter of fewer than 2 bytes
// holds nothing; a probe count above 30 is a layout this version does not
// know, so every key may be present.
bool MayContain(std::span<const uint8_t> filter, uint32_t h);
inline bool MayContainKey(std::span<const uint8_t> filter, std::span<const uint8_t> key) {
  return MayContain(filter, Hash(key));
}

}  // namespace kiv::qebdb::y

#endif  // KIV_QEBDB_Y_BLOOM_H_
