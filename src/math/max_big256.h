// The math package's big-integer values.
#ifndef KIV_MATH_MAX_BIG256_H_
#define KIV_MATH_MAX_BIG256_H_

#include <gmpxx.h>

namespace kiv::math {

// Turns a natural logarithm into a base-2 one.
inline constexpr double convertEToBase2 = 0.69314718055994530941723212145817656807550013436025;

// 2^256 - 1, a copy of the math/big one; filled by Init (after math/big).
extern mpz_class MaxBig256;

void Init();

}  // namespace kiv::math

#endif  // KIV_MATH_MAX_BIG256_H_
