// The exchange chain's default configuration. Init copies the network
// layer's defaults in; nothing reads it afterwards.
#ifndef KIV_NODE_VMS_XVM_CONFIG_H_
#define KIV_NODE_VMS_XVM_CONFIG_H_

#include <cstdint>

#include "node/vms/xvm/network/config.h"

namespace kiv::node::vms::xvm {

struct ChainConfig {
  uint64_t TxFee = 0;
  uint64_t CreateAssetTxFee = 0;
  bool IndexTransactions = false;
};

struct Config {
  network::Config Network;
  bool ChecksumsEnabled = false;
  ChainConfig Config;
};

extern xvm::Config DefaultConfig;

void Init();

}  // namespace kiv::node::vms::xvm

#endif  // KIV_NODE_VMS_XVM_CONFIG_H_
