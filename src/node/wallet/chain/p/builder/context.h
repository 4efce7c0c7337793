// The chain facts a platform-chain builder works with.
#ifndef KIV_NODE_WALLET_CHAIN_P_BUILDER_CONTEXT_H_
#define KIV_NODE_WALLET_CHAIN_P_BUILDER_CONTEXT_H_

#include <cstdint>

#include "ids/id.h"
#include "node/vms/components/gas/dimensions.h"
#include "node/vms/platformvm/txs/fee/static_config.h"

namespace kiv::node::wallet::chain::p::builder {

struct Context {
  uint32_t NetworkID = 0;
  // The zero ID means the platform chain.
  ids::ID ChainID;
  // The asset fees are paid in.
  ids::ID UTXOAssetID;
  vms::components::gas::Dimensions ComplexityWeights;
  uint64_t GasPrice = 0;
  // Carried; no computation reads it.
  vms::platformvm::txs::fee::StaticConfig StaticFeeConfig;
};

}  // namespace kiv::node::wallet::chain::p::builder

#endif  // KIV_NODE_WALLET_CHAIN_P_BUILDER_CONTEXT_H_
