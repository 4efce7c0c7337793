/*
 * Instantiates the extension template for its three implementations, so all its members get
 * compiled here.
 */
#include "node/vms/xvm/fxs/fx.h"

namespace kiv::node::vms::xvm::fxs {

template class extension<utxo::secp256k1fx::Fx>;
template class extension<utxo::nftfx::Fx>;
template class extension<utxo::propertyfx::Fx>;

}  // namespace kiv::node::vms::xvm::fxs
