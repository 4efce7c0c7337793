// Big-integer values of the safe-arithmetic helpers.
#ifndef KIV_MATH_SAFE_SAFE_H_
#define KIV_MATH_SAFE_SAFE_H_

#include <gmpxx.h>

namespace kiv::math::safe {

// Filled by Init.
extern mpz_class bigZero;
extern mpz_class bigOne;
extern mpz_class maxUint64Big;  // 2^64 - 1

void Init();

}  // namespace kiv::math::safe

#endif  // KIV_MATH_SAFE_SAFE_H_
