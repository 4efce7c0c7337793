// Start-up of the exchange-chain builder: its table from feature-extension
// index to ID and its own block parser (nothing reads it afterwards).
#ifndef KIV_NODE_WALLET_CHAIN_X_BUILDER_INIT_H_
#define KIV_NODE_WALLET_CHAIN_X_BUILDER_INIT_H_

#include <array>
#include <memory>

#include "ids/id.h"
#include "node/vms/xvm/block/parser.h"

namespace kiv::node::wallet::chain::x::builder {

// 0 secp256k1, 1 NFT, 2 property.
extern std::array<ids::ID, 3> fxIndexToID;

// The builder's block parser over the secp256k1, NFT and property
// extensions, built by Init.
extern std::shared_ptr<vms::xvm::block::Parser> Parser;

// Fills the table and builds the parser; a failure stops the process.
void Init();

}  // namespace kiv::node::wallet::chain::x::builder

#endif  // KIV_NODE_WALLET_CHAIN_X_BUILDER_INIT_H_
