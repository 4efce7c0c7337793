// Checked arithmetic on unsigned 64-bit amounts. Fee, complexity and amount
// sums go through these so that an overflow fails the operation instead of
// wrapping.
#ifndef KIV_MATH_SAFE_MATH_H_
#define KIV_MATH_SAFE_MATH_H_

#include <cstdint>
#include <limits>

#include "errors/error.h"

namespace kiv::math {

inline constexpr Sentinel ErrOverflow{"overflow"};

constexpr uint64_t MaxUint() { return std::numeric_limits<uint64_t>::max(); }

// The sum, or ErrOverflow (unwrapped) when it exceeds MaxUint().
inline Result<uint64_t> Add(uint64_t a, uint64_t b) {
  if (a > MaxUint() - b) return Fail(ErrOverflow);
  return a + b;
}

// The product, or ErrOverflow (unwrapped) when it exceeds MaxUint().
inline Result<uint64_t> Mul(uint64_t a, uint64_t b) {
  if (b != 0 && a > MaxUint() / b) return Fail(ErrOverflow);
  return a * b;
}

}  // namespace kiv::math

#endif  // KIV_MATH_SAFE_MATH_H_
