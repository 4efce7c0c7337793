/*
 * Defines shared GMP integers, which are zero until Init assigns their values.
 */
#include "crypto/common/common.h"

namespace kiv::crypto::common {

mpz_class Big0, Big1, Big2, Big3, Big256, Big257;

void Init() {
  Big0 = 0, Big1 = 1, Big2 = 2, Big3 = 3, Big256 = 256, Big257 = 257;
}

}  // namespace kiv::crypto::common
