/*
 * Implements the wallet as a chain of three steps: the builder makes an unsigned transaction, the
 * signer signs it, and the client issues it. The two create operations differ only in the build
 * step and then join in IssueUnsignedTx. An error ends the chain at once, and whether the result
 * carries a transaction shows if signing was reached and passed.
 */
#include "node/wallet/chain/p/wallet/wallet.h"

namespace kiv::node::wallet::chain::p::wallet {

// The same options go to the build and to the later steps. If building fails, nothing has been
// signed or sent.
IssueResult wallet::IssueCreateChainTx(const ids::ID& networkID, std::span<const uint8_t> genesis,
                                       const ids::ID& vmID, std::vector<ids::ID> fxIDs, std::string_view chainName,
                                       OptionList options) {
  auto utx = builder_->NewCreateChainTx(networkID, genesis, vmID, std::move(fxIDs), chainName, options);
  if (!utx) return {nullptr, Fail(utx.error())};
  return IssueUnsignedTx(std::move(*utx), options);
}

IssueResult wallet::IssueCreateNetworkTx(const utxo::secp256k1fx::OutputOwners& owner, OptionList options) {
  auto utx = builder_->NewCreateNetworkTx(owner, options);
  if (!utx) return {nullptr, Fail(utx.error())};
  return IssueUnsignedTx(std::move(*utx), options);
}

IssueResult wallet::IssueUnsignedTx(std::shared_ptr<txs::UnsignedTx> utx, OptionList options) {
  common::Options o = common::NewOptions(options);
  auto tx = signer::SignUnsigned(o.Context(), *signer_, std::move(utx));
  if (!tx) return {nullptr, Fail(tx.error())};
  // The caller gets the signed transaction also when issuing it failed.
  Result<void> issued = IssueTx(**tx, options);
  // Issuing has to be finished before this line. Braced initialisers run left to right, so a call
  // placed inside the braces would read the transaction after the move had emptied the pointer.
  return {std::move(*tx), std::move(issued)};
}

std::shared_ptr<Wallet> New(std::shared_ptr<Client> client, std::shared_ptr<builder::Builder> b,
                            std::shared_ptr<signer::Signer> s) {
  return std::make_shared<wallet>(std::move(client), std::move(b), std::move(s));
}

// The operations this wallet does not provide.
#define KIV_WALLET_NOT_SUPPORTED(Name)                                              \
  IssueResult Wallet::Issue##Name(OptionList) {                                     \
    return {nullptr, Fail(Errorf("wallet: {}: {}", "Issue" #Name, ErrNotSupported))}; \
  }
// These are defined on the base class, so an implementation that does not override one inherits
// the refusal. They ignore their options and contact nothing; IssueBaseTx yields "wallet:
// IssueBaseTx: not supported".
KIV_WALLET_NOT_SUPPORTED(AddChainValidatorTx)
KIV_WALLET_NOT_SUPPORTED(AddDelegatorTx)
KIV_WALLET_NOT_SUPPORTED(AddPermissionlessDelegatorTx)
KIV_WALLET_NOT_SUPPORTED(AddPermissionlessValidatorTx)
KIV_WALLET_NOT_SUPPORTED(AddValidatorTx)
KIV_WALLET_NOT_SUPPORTED(BaseTx)
KIV_WALLET_NOT_SUPPORTED(DisableL1ValidatorTx)
KIV_WALLET_NOT_SUPPORTED(ExportTx)
KIV_WALLET_NOT_SUPPORTED(ImportTx)
KIV_WALLET_NOT_SUPPORTED(IncreaseL1ValidatorBalanceTx)
KIV_WALLET_NOT_SUPPORTED(RegisterL1ValidatorTx)
KIV_WALLET_NOT_SUPPORTED(RemoveChainValidatorTx)
KIV_WALLET_NOT_SUPPORTED(SetL1ValidatorWeightTx)
KIV_WALLET_NOT_SUPPORTED(TransferChainOwnershipTx)
KIV_WALLET_NOT_SUPPORTED(TransformChainTx)
#undef KIV_WALLET_NOT_SUPPORTED

}  // namespace kiv::node::wallet::chain::p::wallet
