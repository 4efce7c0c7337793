/*
 * Keeps one big-integer bound, which reads zero until Init runs.
 */
#include "vm/components/gas/gas.h"

namespace kiv::vm::components::gas {

mpz_class maxUint64;

void Init() { maxUint64 = mpz_class("18446744073709551615"); }

}  // namespace kiv::vm::components::gas
