/*
 * Init computes its values through BigPow, which reads no globals that need filling first.
 */
#include "math/safe/safe.h"

#include "math/big/big.h"

namespace kiv::math::safe {

mpz_class bigZero;
mpz_class bigOne;
mpz_class maxUint64Big;

void Init() {
  bigZero = 0;
  bigOne = 1;
  maxUint64Big = big::BigPow(2, 64) - 1;
}

}  // namespace kiv::math::safe
