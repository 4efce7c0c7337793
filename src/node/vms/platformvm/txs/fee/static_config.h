// The fixed per-kind fees of the pre-dynamic fee model. The builder's
// context carries one; no computation reads it.
#ifndef KIV_NODE_VMS_PLATFORMVM_TXS_FEE_STATIC_CONFIG_H_
#define KIV_NODE_VMS_PLATFORMVM_TXS_FEE_STATIC_CONFIG_H_

#include <cstdint>

namespace kiv::node::vms::platformvm::txs::fee {

struct StaticConfig {
  uint64_t TxFee = 0;
  uint64_t CreateAssetTxFee = 0;
  uint64_t CreateNetworkTxFee = 0;
  uint64_t TransformChainTxFee = 0;
  uint64_t CreateChainTxFee = 0;
  uint64_t AddNetworkValidatorFee = 0;
  uint64_t AddNetworkDelegatorFee = 0;
  uint64_t AddChainValidatorFee = 0;
  uint64_t AddChainDelegatorFee = 0;

  friend bool operator==(const StaticConfig&, const StaticConfig&) = default;
};

}  // namespace kiv::node::vms::platformvm::txs::fee

#endif  // KIV_NODE_VMS_PLATFORMVM_TXS_FEE_STATIC_CONFIG_H_
