/*
 * Maps an SLH-DSA security level to its public-key length, failing for values above 2.
 */
#include "utxo/slhdsafx/fx.h"

namespace kiv::utxo::slhdsafx {

Result<size_t> strideForLevel(SecurityLevel l) {
  auto i = static_cast<uint8_t>(l);
  if (i >= 3) return Fail(Errorf("{}: {}", ErrUnknownSecurityLevel, static_cast<unsigned>(i)));
  return Levels[i].publicKeyLen;
}

}  // namespace kiv::utxo::slhdsafx
