// Big-integer constants and helpers (GMP).
#ifndef KIV_MATH_BIG_BIG_H_
#define KIV_MATH_BIG_BIG_H_

#include <cstdint>
#include <span>

#include <gmpxx.h>

namespace kiv::math::big {

// The width of one big-integer word.
inline constexpr int wordBits = 64;
inline constexpr int wordBytes = wordBits / 8;

// Filled by Init.
extern mpz_class tt256;      // 2^256
extern mpz_class tt256m1;    // 2^256 - 1
extern mpz_class MaxBig256;  // 2^256 - 1, a separate copy

// a^b, exact; 1 for b <= 0.
mpz_class BigPow(int64_t a, int64_t b);

// Writes |value| big-endian, right-aligned, into `buf`. Bytes that do not fit
// are dropped; bytes in front of the value are left as they were.
void ReadBits(const mpz_class& value, std::span<uint8_t> buf);

void Init();

}  // namespace kiv::math::big

#endif  // KIV_MATH_BIG_BIG_H_
