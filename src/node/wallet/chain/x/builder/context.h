// The chain facts an exchange-chain builder works with.
#ifndef KIV_NODE_WALLET_CHAIN_X_BUILDER_CONTEXT_H_
#define KIV_NODE_WALLET_CHAIN_X_BUILDER_CONTEXT_H_

#include <cstdint>

#include "ids/id.h"

namespace kiv::node::wallet::chain::x::builder {

struct Context {
  uint32_t NetworkID = 0;
  // Empty when the node has no exchange chain.
  ids::ID BlockchainID;
  ids::ID UTXOAssetID;
  uint64_t BaseTxFee = 0;
  uint64_t CreateAssetTxFee = 0;
};

}  // namespace kiv::node::wallet::chain::x::builder

#endif  // KIV_NODE_WALLET_CHAIN_X_BUILDER_CONTEXT_H_
