// The two transaction writers the chain-creation tool uses.
#ifndef KIV_NODE_VMS_PLATFORMVM_TXS_WRITERS_H_
#define KIV_NODE_VMS_PLATFORMVM_TXS_WRITERS_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "errors/error.h"
#include "ids/id.h"
#include "node/vms/platformvm/txs/helpers.h"
#include "node/vms/platformvm/txs/spending.h"
#include "node/vms/platformvm/txs/unsigned_tx.h"

namespace kiv::node::vms::platformvm::txs {

// A chain in network `chainID` (the ID of the network it belongs to). The
// name and genesis are written as given, unchecked. The byte data after the
// object is the memo, then the name, then the genesis.
Result<std::shared_ptr<CreateChainTx>> NewCreateChainTx(const BaseTxFields& base, const ids::ID& chainID,
                                                        std::string_view chainName, const ids::ID& vmID,
                                                        const std::vector<ids::ID>& fxIDs,
                                                        std::span<const uint8_t> genesis,
                                                        const utxo::Verifiable* chainAuth);

// A network under `parent`. The byte data after the object is the memo, then
// the node-ID pool, then the manager address.
Result<std::shared_ptr<CreateNetworkTx>> NewCreateNetworkTx(const BaseTxFields& base, const ids::ID& parent,
                                                            const Owner* owner, const Mode& security,
                                                            const std::vector<NetworkValidator>& validators,
                                                            const ids::ID& managerChainID,
                                                            std::span<const uint8_t> managerAddress);

}  // namespace kiv::node::vms::platformvm::txs

#endif  // KIV_NODE_VMS_PLATFORMVM_TXS_WRITERS_H_
