// Start-up of the exchange-chain wallet: its own block parser (nothing reads
// it afterwards). The builder builds one of its own.
#ifndef KIV_NODE_WALLET_CHAIN_X_INIT_H_
#define KIV_NODE_WALLET_CHAIN_X_INIT_H_

#include <memory>

#include "node/vms/xvm/block/parser.h"

namespace kiv::node::wallet::chain::x {

// The wallet's block parser over the secp256k1, NFT and property
// extensions, built by Init.
extern std::shared_ptr<vms::xvm::block::Parser> Parser;

// Builds the parser; a failure stops the process.
void Init();

}  // namespace kiv::node::wallet::chain::x

#endif  // KIV_NODE_WALLET_CHAIN_X_INIT_H_
