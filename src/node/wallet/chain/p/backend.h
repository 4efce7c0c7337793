// The platform-chain backend: the platform chain's view of the wallet's
// UTXO store and the owners of the networks and chains the wallet knows,
// updated when the node accepts a transaction.
#ifndef KIV_NODE_WALLET_CHAIN_P_BACKEND_H_
#define KIV_NODE_WALLET_CHAIN_P_BACKEND_H_

#include <memory>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "errors/error.h"
#include "ids/id.h"
#include "node/vms/platformvm/txs/tx.h"
#include "node/wallet/chain/p/builder/context.h"
#include "node/wallet/chain/p/wallet/wallet.h"
#include "node/wallet/network/primary/common/utxos.h"

namespace kiv::node::wallet::chain::p {

namespace common = network::primary::common;
namespace txs = vms::platformvm::txs;

using Backend = p::wallet::Backend;
using TxMap = std::unordered_map<ids::ID, std::shared_ptr<txs::Tx>>;

class backend final : public Backend {
 public:
  backend(std::shared_ptr<const builder::Context> context, std::shared_ptr<common::ChainUTXOs> utxos,
          std::unordered_map<ids::ID, std::shared_ptr<const txs::Owner>> chainOwner)
      : ChainUTXOs_(std::move(utxos)), context_(std::move(context)), chainOwner_(std::move(chainOwner)) {}

  // Removes what tx consumed, adds what it produced and records owners.
  Result<void> AcceptTx(const common::Context& ctx, const txs::Tx& tx) override;
  // database::ErrNotFound for an unknown network or chain.
  Result<std::shared_ptr<const txs::Owner>> GetOwner(const common::Context& ctx,
                                                     const ids::ID& ownerID) const override;
  Result<common::UTXOPtr> GetUTXO(const common::Context& ctx, const ids::ID& sourceChainID,
                                  const ids::ID& utxoID) const override {
    return ChainUTXOs_->GetUTXO(ctx, sourceChainID, utxoID);
  }
  Result<std::vector<common::UTXOPtr>> UTXOs(const common::Context& ctx,
                                             const ids::ID& sourceChainID) const override {
    return ChainUTXOs_->UTXOs(ctx, sourceChainID);
  }
  Result<void> AddUTXO(const common::Context& ctx, const ids::ID& destinationChainID, common::UTXOPtr u) {
    return ChainUTXOs_->AddUTXO(ctx, destinationChainID, std::move(u));
  }
  Result<void> RemoveUTXO(const common::Context& ctx, const ids::ID& sourceChainID, const ids::ID& utxoID) {
    return ChainUTXOs_->RemoveUTXO(ctx, sourceChainID, utxoID);
  }

  void setChainOwner(const ids::ID& ownerID, std::shared_ptr<const txs::Owner> owner);

 private:
  std::shared_ptr<common::ChainUTXOs> ChainUTXOs_;
  std::shared_ptr<const builder::Context> context_;  // carried
  mutable std::shared_mutex chainOwnerLock_;
  std::unordered_map<ids::ID, std::shared_ptr<const txs::Owner>> chainOwner_;
};

// Owners come from the CreateNetworkTx transactions of `txs`, then from its
// TransferChainOwnershipTx transactions, which win.
std::shared_ptr<Backend> NewBackend(std::shared_ptr<const builder::Context> context,
                                    std::shared_ptr<common::ChainUTXOs> utxos, const TxMap& txs);

}  // namespace kiv::node::wallet::chain::p

#endif  // KIV_NODE_WALLET_CHAIN_P_BACKEND_H_
