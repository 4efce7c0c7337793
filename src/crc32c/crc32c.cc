/*
 * Computes CRC-32C by one of two routes that give the same result: the SSE4.2 instruction, or a
 * table built on first use. Update picks the route from a CPU check made once and cached. Both
 * routes invert the CRC on entry and again on exit, so a returned value can be passed back in to
 * continue over more data.
 */
#include "crc32c/crc32c.h"

#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace kiv::crc32c {

namespace {

#if defined(__x86_64__)
bool DetectSSE42() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  return (ecx & bit_SSE4_2) != 0;
}

// The target attribute enables the instruction for this function alone, so it may be called only
// after Hardware() has returned true.
__attribute__((target("sse4.2"))) uint32_t UpdateSSE42(uint32_t crc, std::span<const uint8_t> data) {
  uint64_t c = ~crc;
  const uint8_t* p = data.data();
  size_t n = data.size();
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);  // unaligned input
    c = __builtin_ia32_crc32di(c, w);
  }
  uint32_t c32 = static_cast<uint32_t>(c);
  // The last 0 to 7 bytes go in singly; 13 bytes take one 8-byte step and five of these.
  for (; n > 0; ++p, --n) c32 = __builtin_ia32_crc32qi(c32, *p);
  return ~c32;
}
#endif

const Table& CastagnoliTable() {
  static const Table t = MakeTable(Castagnoli);
  return t;
}

}  // namespace

Table MakeTable(uint32_t poly) {
  Table t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    // One step per bit, lowest first. Entry 128 shifts down to 1 in seven steps, and the eighth
    // turns it into poly itself.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ poly : c >> 1;
    t[i] = c;
  }
  return t;
}

uint32_t UpdateTable(uint32_t crc, const Table& table, std::span<const uint8_t> data) {
  crc = ~crc;
  for (uint8_t b : data) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

bool Hardware() {
#if defined(__x86_64__)
  static const bool has = DetectSSE42();
  return has;
#else
  return false;
#endif
}

uint32_t Update(uint32_t crc, std::span<const uint8_t> data) {
#if defined(__x86_64__)
  if (Hardware()) return UpdateSSE42(crc, data);
#endif
  return UpdateTable(crc, CastagnoliTable(), data);
}

}  // namespace kiv::crc32c
