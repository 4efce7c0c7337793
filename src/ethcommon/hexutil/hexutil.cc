/*
 * Works out at start-up how many hex digits one GMP limb holds; the value reads 0 until Init has
 * run.
 */
#include "ethcommon/hexutil/hexutil.h"

#include "errors/panic.h"

namespace kiv::ethcommon::hexutil {
namespace {
int bigWordNibbles = 0;
}  // namespace

int BigWordNibbles() { return bigWordNibbles; }

void Init() {
  // The probe is 40 bits long, so it takes one 64-bit limb or two 32-bit limbs.
  mpz_class probe("FFFFFFFFFF", 16);
  switch (mpz_size(probe.get_mpz_t())) {
    case 1:
      bigWordNibbles = 16;
      break;
    case 2:
      bigWordNibbles = 8;
      break;
    default:
      kiv::Panic("weird big.Word size");
  }
}

}  // namespace kiv::ethcommon::hexutil
