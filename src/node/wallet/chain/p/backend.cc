/*
 * Keeps the wallet's UTXO store and its record of owners in step with accepted platform-chain
 * transactions. AcceptTx sends a visitor over the transaction, which removes consumed UTXOs, adds
 * exported ones under their destination chain and notes owners; AcceptTx then adds the
 * transaction's own outputs under the platform chain. Owners are guarded by a reader-writer lock,
 * while the store is reached through ChainUTXOs_ without that lock. NewBackend seeds the owners
 * from transactions already known.
 */
#include "node/wallet/chain/p/backend.h"

#include <mutex>

#include "constants/chain_ids.h"
#include "database/errors.h"
#include "node/vms/platformvm/txs/visitor.h"

namespace kiv::node::wallet::chain::p {
namespace {

// Applies one accepted transaction's own effects.
class backendVisitor final : public txs::Visitor {
 public:
  // Keeps references to the backend and the context, so a visitor must not outlive the AcceptTx
  // call that creates it; the ID is copied.
  backendVisitor(backend& b, const common::Context& ctx, const ids::ID& txID) : b_(b), ctx_(ctx), txID_(txID) {}

  // These two kinds have no effects for the visitor to apply, but AcceptTx still goes on to add
  // whatever UTXOs the transaction reports.
  Result<void> AdvanceTimeTx(const txs::AdvanceTimeTx&) override { return {}; }
  Result<void> RewardValidatorTx(const txs::RewardValidatorTx&) override { return {}; }
  // Its inputs are spent like any other's; leaving them in the store would
  // let the wallet offer them again.
  Result<void> RegisterL1ValidatorTx(const txs::RegisterL1ValidatorTx& tx) override { return baseTx(tx); }

  Result<void> CreateNetworkTx(const txs::CreateNetworkTx& tx) override {
    // A new network is identified by the transaction that created it, so its owner is filed under
    // that ID.
    b_.setChainOwner(txID_, tx.Owner());
    return baseTx(tx);
  }
  Result<void> TransferChainOwnershipTx(const txs::TransferChainOwnershipTx& tx) override {
    // Here the key is the chain named in the transaction, not the transaction's ID, so the entry
    // for the existing owner is replaced.
    b_.setChainOwner(tx.Chain(), tx.Owner());
    return baseTx(tx);
  }
  Result<void> ImportTx(const txs::ImportTx& tx) override {
    const ids::ID source = tx.SourceChain();
    for (const ids::ID& id : tx.InputUTXOs()) {
      // Imported UTXOs are stored under the chain they come from, so removing them under the
      // platform chain would not find them.
      if (auto r = b_.RemoveUTXO(ctx_, source, id); !r) return Fail(r.error());
    }
    return baseTx(tx);
  }
  Result<void> ExportTx(const txs::ExportTx& tx) override {
    const ids::ID dest = tx.DestinationChain();
    // Exported outputs are numbered after the ordinary ones: with two ordinary and three exported
    // outputs, the exported ones get indices 2, 3 and 4. Starting at zero would give them the IDs
    // of the ordinary outputs.
    const size_t first = tx.Outputs().size();
    auto exported = tx.ExportedOutputs();
    for (size_t i = 0; i < exported.size(); ++i) {
      auto u = std::make_shared<utxo::UTXO>();
      u->UTXOID = utxo::UTXOID(txID_, static_cast<uint32_t>(first + i));
      u->Asset = exported[i].Asset;
      u->Out = exported[i].Out;
      if (auto r = b_.AddUTXO(ctx_, dest, std::move(u)); !r) return Fail(r.error());
    }
    return baseTx(tx);
  }

  Result<void> AddChainValidatorTx(const txs::AddChainValidatorTx& tx) override { return baseTx(tx); }
  Result<void> AddDelegatorTx(const txs::AddDelegatorTx& tx) override { return baseTx(tx); }
  Result<void> AddPermissionlessDelegatorTx(const txs::AddPermissionlessDelegatorTx& tx) override {
    return baseTx(tx);
  }
  Result<void> AddPermissionlessValidatorTx(const txs::AddPermissionlessValidatorTx& tx) override {
    return baseTx(tx);
  }
  Result<void> AddValidatorTx(const txs::AddValidatorTx& tx) override { return baseTx(tx); }
  Result<void> BaseTx(const txs::BaseTx& tx) override { return baseTx(tx); }
  Result<void> ConvertNetworkTx(const txs::ConvertNetworkTx& tx) override { return baseTx(tx); }
  Result<void> CreateChainTx(const txs::CreateChainTx& tx) override { return baseTx(tx); }
  Result<void> DisableL1ValidatorTx(const txs::DisableL1ValidatorTx& tx) override { return baseTx(tx); }
  Result<void> IncreaseL1ValidatorBalanceTx(const txs::IncreaseL1ValidatorBalanceTx& tx) override {
    return baseTx(tx);
  }
  Result<void> RemoveChainValidatorTx(const txs::RemoveChainValidatorTx& tx) override { return baseTx(tx); }
  Result<void> SetL1ValidatorWeightTx(const txs::SetL1ValidatorWeightTx& tx) override { return baseTx(tx); }
  Result<void> TransformChainTx(const txs::TransformChainTx& tx) override { return baseTx(tx); }

 private:
  // The consumed UTXOs leave the store; IDs it does not hold are ignored.
  Result<void> baseTx(const txs::spendingTx& tx) {
    for (const ids::ID& id : tx.InputIDs()) {
      if (auto r = b_.RemoveUTXO(ctx_, constants::PlatformChainID, id); !r) return Fail(r.error());
    }
    return {};
  }

  backend& b_;
  const common::Context& ctx_;
  ids::ID txID_;
};

}  // namespace

// The first error ends the call, and changes applied before it remain in place.
Result<void> backend::AcceptTx(const common::Context& ctx, const txs::Tx& tx) {
  if (!tx.Unsigned) return Fail(Error::New("backend: no unsigned transaction to accept"));
  backendVisitor v(*this, ctx, tx.ID());
  if (auto r = tx.Unsigned->Visit(v); !r) return Fail(r.error());
  for (auto& u : tx.UTXOs()) {
    auto shared = std::make_shared<utxo::UTXO>(std::move(u));
    if (auto r = AddUTXO(ctx, constants::PlatformChainID, std::move(shared)); !r) return Fail(r.error());
  }
  return {};
}

// The shared pointer is copied under the lock, so the caller's owner stays alive even if
// setChainOwner replaces the entry later.
Result<std::shared_ptr<const txs::Owner>> backend::GetOwner(const common::Context&, const ids::ID& ownerID) const {
  std::shared_lock lk(chainOwnerLock_);
  auto it = chainOwner_.find(ownerID);
  if (it == chainOwner_.end()) return Fail(database::ErrNotFound);
  return it->second;
}

// Inserts or replaces; the exclusive lock keeps readers out while the map may rehash.
void backend::setChainOwner(const ids::ID& ownerID, std::shared_ptr<const txs::Owner> owner) {
  std::unique_lock lk(chainOwnerLock_);
  chainOwner_[ownerID] = std::move(owner);
}

std::shared_ptr<Backend> NewBackend(std::shared_ptr<const builder::Context> context,
                                    std::shared_ptr<common::ChainUTXOs> utxos, const TxMap& txMap) {
  // No lock is needed yet, because the map is local until it is moved into the new backend.
  std::unordered_map<ids::ID, std::shared_ptr<const txs::Owner>> owners;
  for (const auto& [txID, tx] : txMap) {
    if (!tx) continue;
    // The map has no defined order, so a transfer may be met before the creation it follows; hence
    // a separate pass for each kind.
    if (auto* cn = dynamic_cast<const txs::CreateNetworkTx*>(tx->Unsigned.get())) owners[txID] = cn->Owner();
  }
  // Transfers are applied after every creation, so they win.
  for (const auto& [txID, tx] : txMap) {
    if (!tx) continue;
    if (auto* t = dynamic_cast<const txs::TransferChainOwnershipTx*>(tx->Unsigned.get())) {
      owners[t->Chain()] = t->Owner();
    }
  }
  return std::make_shared<backend>(std::move(context), std::move(utxos), std::move(owners));
}

}  // namespace kiv::node::wallet::chain::p
