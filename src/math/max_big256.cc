/*
 * Init copies the math/big value, so running it earlier would store zero.
 */
#include "math/max_big256.h"

#include "math/big/big.h"

namespace kiv::math {

mpz_class MaxBig256;

void Init() { MaxBig256 = big::MaxBig256; }

}  // namespace kiv::math
