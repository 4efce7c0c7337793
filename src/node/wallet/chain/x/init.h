// Start-up of the exchange-chain wallet pieces: the builder's table from
// feature-extension index to ID and the two transaction parsers the builder
// and the wallet build (nothing reads them afterwards).
#ifndef KIV_NODE_WALLET_CHAIN_X_INIT_H_
#define KIV_NODE_WALLET_CHAIN_X_INIT_H_

#include <array>

#include "ids/id.h"

namespace kiv::node::wallet::chain::x {

// 0 secp256k1, 1 NFT, 2 property.
extern std::array<ids::ID, 3> fxIndexToID;

// Fills the table and builds the parsers; a failure stops the process.
void Init();

}  // namespace kiv::node::wallet::chain::x

#endif  // KIV_NODE_WALLET_CHAIN_X_INIT_H_
