/*
 * Combines two answers from the node with the asset and fees given by the caller into the exchange
 * chain's builder context, giving up at the first query that fails.
 */
#include "node/wallet/chain/x/context.h"

namespace kiv::node::wallet::chain::x {

Result<Context> NewContextFromClients(const sdk::info::Client& info, const ids::ID& utxoAssetID, uint64_t baseTxFee,
                                      uint64_t createAssetTxFee) {
  auto networkID = info.GetNetworkID();
  if (!networkID) return Fail(networkID.error());
  auto chainID = info.GetBlockchainID("X");
  if (!chainID) return Fail(chainID.error());
  return Context{.NetworkID = *networkID,
                 .BlockchainID = *chainID,
                 .UTXOAssetID = utxoAssetID,
                 .BaseTxFee = baseTxFee,
                 .CreateAssetTxFee = createAssetTxFee};
}

}  // namespace kiv::node::wallet::chain::x
