/*
 * Builds and probes a bloom filter over 32-bit key hashes. NewFilter delegates to appendFilter,
 * which sizes the bit array, grows the buffer through extend and sets k bits per hash. MayContain
 * takes k from the last byte and the bit count from the length, then walks the same positions. The
 * two probe loops must therefore stay in step, or keys that were added would be reported absent.
 */
#include "qebdb/y/bloom.h"

#include <cmath>
#include <limits>

namespace kiv::qebdb::y {

namespace {

constexpr uint32_t kSeed = 0xbc9f1d34;
constexpr uint32_t kMul = 0xc6a4a793;
constexpr double kLn2 = 0.69314718056;
// The largest multiple of 8 that fits in 32 bits; 2^32 itself would narrow to 0 and make the
// modulus a division by zero.
constexpr uint64_t kMaxBits = (uint64_t{1} << 32) - 8;

uint32_t RotR17(uint32_t h) { return (h >> 17) | (h << 15); }

}  // namespace

uint32_t Hash(std::span<const uint8_t> b) {
  uint32_t h = kSeed ^ (static_cast<uint32_t>(b.size()) * kMul);
  size_t i = 0;
  for (; i + 4 <= b.size(); i += 4) {
    h += uint32_t{b[i]} | (uint32_t{b[i + 1]} << 8) | (uint32_t{b[i + 2]} << 16) | (uint32_t{b[i + 3]} << 24);
    h *= kMul;
    h ^= h >> 16;
  }
  switch (b.size() - i) {
    case 3:
      h += uint32_t{b[i + 2]} << 16;
      [[fallthrough]];
    case 2:
      h += uint32_t{b[i + 1]} << 8;
      [[fallthrough]];
    case 1:
      h += b[i];
      h *= kMul;
      h ^= h >> 24;
  }
  return h;
}

int BloomBitsPerKey(int numEntries, double fp) {
  if (!(fp > 0)) return 0;
  const double n = numEntries > 0 ? numEntries : 1;
  const double size = -1 * n * std::log(fp) / std::pow(kLn2, 2);
  // For 10000 entries at 0.01, size is about 95850 bits, so 0.693 * 9.585 = 6.64 rounds up to 7.
  const double locs = std::ceil(kLn2 * size / n);
  if (!(locs < static_cast<double>(std::numeric_limits<int>::max()))) return std::numeric_limits<int>::max();
  return static_cast<int>(locs);
}

Filter NewFilter(std::span<const uint32_t> keys, int bitsPerKey) {
  Filter f;
  appendFilter(f, keys, bitsPerKey);
  return f;
}

void extend(std::vector<uint8_t>& buf, size_t n) {
  const size_t want = buf.size() + n;
  if (want > buf.capacity()) {
    size_t c = 1024;
    while (c < want) c += c / 4;
    buf.reserve(c);
  }
  buf.resize(want, 0);
}

void appendFilter(std::vector<uint8_t>& buf, std::span<const uint32_t> keys, int bitsPerKey) {
  if (bitsPerKey < 0) bitsPerKey = 0;
  uint64_t nBits = static_cast<uint64_t>(keys.size()) * static_cast<uint64_t>(bitsPerKey);
  if (nBits < 64) nBits = 64;
  // Bit positions are 32-bit in the files.
  if (nBits > kMaxBits) nBits = kMaxBits;
  const uint64_t nBytes = (nBits + 7) / 8;
  // The modulus must be whole bytes because the reader derives it from the length: 10 keys at 7
  // bits give 70, stored as 9 bytes and probed modulo 72.
  nBits = nBytes * 8;
  uint32_t k = static_cast<uint32_t>(static_cast<double>(bitsPerKey) * 0.69);
  if (k < 1) k = 1;
  if (k > 30) k = 30;

  const size_t at = buf.size();
  extend(buf, static_cast<size_t>(nBytes) + 1);
  // Taken only after extend, which may move the storage.
  uint8_t* filter = buf.data() + at;
  const uint32_t bits = static_cast<uint32_t>(nBits);
  for (uint32_t h : keys) {
    const uint32_t delta = RotR17(h);
    for (uint32_t j = 0; j < k; ++j) {
      const uint32_t pos = h % bits;
      filter[pos / 8] |= static_cast<uint8_t>(1u << (pos % 8));
      h += delta;
    }
  }
  filter[nBytes] = static_cast<uint8_t>(k);
}

bool MayContain(std::span<const uint8_t> filter, uint32_t h) {
  if (filter.size() < 2) return false;
  const uint32_t k = filter.back();
  if (k > 30) return true;
  // A bit array too large for 32-bit positions is no layout we write.
  if (8 * static_cast<uint64_t>(filter.size() - 1) > kMaxBits) return true;
  const uint32_t nBits = static_cast<uint32_t>(8 * (filter.size() - 1));
  const uint32_t delta = RotR17(h);
  // One clear bit proves absence; with k of 0 nothing is tested and the answer is true.
  for (uint32_t j = 0; j < k; ++j) {
    const uint32_t pos = h % nBits;
    if ((filter[pos / 8] & (1u << (pos % 8))) == 0) return false;
    h += delta;
  }
  return true;
}

}  // namespace kiv::qebdb::y

