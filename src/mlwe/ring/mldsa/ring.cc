/*
 * Admits a profile only when N, Q and Gamma2 all match; K, L and the other fields are copied
 * unchecked.
 */
#include "mlwe/ring/mldsa/ring.h"

namespace kiv::mlwe::ring::mldsa {

Result<Ring> NewRing(const mlwe::Profile& p) {
  if (p.N != 256 || p.Q != 8380417 || (p.Gamma2 != 261888 && p.Gamma2 != 95232)) {
    return Fail(ErrProfile);
  }
  return Ring(p);
}

}  // namespace kiv::mlwe::ring::mldsa
