/*
 * Starts the property extension by storing its host in the inner secp256k1 extension, whose
 * recovery cache stays null.
 */
#include "utxo/propertyfx/fx.h"

namespace kiv::utxo::propertyfx {

Result<void> Fx::Initialize(secp256k1fx::Host* host) { return fx.InitializeHost(host); }

}  // namespace kiv::utxo::propertyfx
