/*
 * Looks up a security level's public-key length, refusing levels numbered 3 or above before
 * indexing.
 */
#include "utxo/mldsafx/fx.h"

namespace kiv::utxo::mldsafx {

Result<size_t> strideForLevel(SecurityLevel l) {
  auto i = static_cast<uint8_t>(l);
  if (i >= 3) return Fail(Errorf("{}: {}", ErrUnknownSecurityLevel, static_cast<unsigned>(i)));
  return Levels[i].publicKeyLen;
}

}  // namespace kiv::utxo::mldsafx
