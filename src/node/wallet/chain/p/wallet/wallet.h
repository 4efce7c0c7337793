// The platform-chain wallet: build, sign and issue in one call.
#ifndef KIV_NODE_WALLET_CHAIN_P_WALLET_WALLET_H_
#define KIV_NODE_WALLET_CHAIN_P_WALLET_WALLET_H_

#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "errors/error.h"
#include "ids/id.h"
#include "node/vms/platformvm/txs/tx.h"
#include "node/vms/platformvm/txs/unsigned_tx.h"
#include "node/wallet/chain/p/builder/builder.h"
#include "node/wallet/chain/p/signer/signer.h"
#include "node/wallet/network/primary/common/options.h"
#include "utxo/secp256k1fx/records.h"

namespace kiv::node::wallet::chain::p::wallet {

namespace common = network::primary::common;
namespace txs = vms::platformvm::txs;
using OptionList = std::span<const common::Option>;

// Splits the wallet into interfaces for chain knowledge (Backend), issuing (Client) and the user's
// calls (Wallet), with one concrete class joining them. The concrete class keeps no chain state:
// it passes work from builder to signer to client, and what one transaction changes reaches the
// next through the backend those parts were built on. Option lists are spans, so the caller's
// options must stay alive for the whole call.
inline constexpr Sentinel ErrNotSupported{"not supported"};

// The wallet's knowledge of the chain: what the builder and the signer
// read, and the acceptance of a decided transaction.
class Backend : public builder::Backend, public signer::Backend {
 public:
  // The one call here that changes the backend. After it, spent UTXOs must no longer be offered,
  // change must be found under the transaction's ID, and a new network's owner must be known.
  virtual Result<void> AcceptTx(const common::Context& ctx, const txs::Tx& tx) = 0;
  // Declared again so that one function overrides what the bases declare and a call through
  // Backend is not ambiguous. For a network, ownerID is the ID of the transaction that created it.
  Result<std::shared_ptr<const txs::Owner>> GetOwner(const common::Context& ctx,
                                                     const ids::ID& ownerID) const override = 0;
  // The utxoID is the InputID computed from a transaction ID and output index, not the transaction
  // ID itself.
  Result<common::UTXOPtr> GetUTXO(const common::Context& ctx, const ids::ID& sourceChainID,
                                  const ids::ID& utxoID) const override = 0;
  Result<std::vector<common::UTXOPtr>> UTXOs(const common::Context& ctx,
                                             const ids::ID& sourceChainID) const override = 0;
};

// Issues a signed transaction, waits for the decision and applies it.
class Client {
 public:
  virtual ~Client() = default;
  // Success means the transaction was applied to the backend, either after the wait or at once
  // when the options assume it decided. An aborted or dropped transaction is an error and leaves
  // the backend as it was.
  virtual Result<void> IssueTx(const txs::Tx& tx, OptionList options = {}) = 0;
};

// A transaction that was signed, and how issuing it went. Tx is null when
// building or signing failed; it is set, with the error, when the node
// refused it or the wait failed.
struct IssueResult {
  std::shared_ptr<txs::Tx> Tx;
  // Test this, not Tx, for success: a non-null Tx can come with an error.
  Result<void> Err;
};

// Operations with a default body return ErrNotSupported; the pure ones must be implemented.
// Default arguments follow the static type of the caller's pointer, so overrides should repeat the
// same empty default.
class Wallet {
 public:
  virtual ~Wallet() = default;

  virtual std::shared_ptr<builder::Builder> Builder() const = 0;
  virtual IssueResult IssueAddChainValidatorTx(OptionList options = {});
  virtual IssueResult IssueAddDelegatorTx(OptionList options = {});
  virtual IssueResult IssueAddPermissionlessDelegatorTx(OptionList options = {});
  virtual IssueResult IssueAddPermissionlessValidatorTx(OptionList options = {});
  virtual IssueResult IssueAddValidatorTx(OptionList options = {});
  virtual IssueResult IssueBaseTx(OptionList options = {});
  virtual IssueResult IssueCreateChainTx(const ids::ID& networkID, std::span<const uint8_t> genesis,
                                         const ids::ID& vmID, std::vector<ids::ID> fxIDs,
                                         std::string_view chainName, OptionList options = {}) = 0;
  virtual IssueResult IssueCreateNetworkTx(const utxo::secp256k1fx::OutputOwners& owner,
                                           OptionList options = {}) = 0;
  virtual IssueResult IssueDisableL1ValidatorTx(OptionList options = {});
  virtual IssueResult IssueExportTx(OptionList options = {});
  virtual IssueResult IssueImportTx(OptionList options = {});
  virtual IssueResult IssueIncreaseL1ValidatorBalanceTx(OptionList options = {});
  virtual IssueResult IssueRegisterL1ValidatorTx(OptionList options = {});
  virtual IssueResult IssueRemoveChainValidatorTx(OptionList options = {});
  virtual IssueResult IssueSetL1ValidatorWeightTx(OptionList options = {});
  virtual IssueResult IssueTransferChainOwnershipTx(OptionList options = {});
  virtual IssueResult IssueTransformChainTx(OptionList options = {});
  // Takes a transaction that is already signed, so neither builder nor signer is involved.
  virtual Result<void> IssueTx(const txs::Tx& tx, OptionList options = {}) = 0;
  // The entry point for a transaction built elsewhere, for instance through Builder(); it is
  // signed here before it is issued.
  virtual IssueResult IssueUnsignedTx(std::shared_ptr<txs::UnsignedTx> utx, OptionList options = {}) = 0;
  virtual std::shared_ptr<signer::Signer> Signer() const = 0;
};

// Safe reuse across calls depends on the three parts, since the class itself adds only shared
// pointers to them.
class wallet final : public Wallet {
 public:
  wallet(std::shared_ptr<p::wallet::Client> client, std::shared_ptr<builder::Builder> b,
         std::shared_ptr<signer::Signer> s)
      : client_(std::move(client)), builder_(std::move(b)), signer_(std::move(s)) {}

  std::shared_ptr<builder::Builder> Builder() const override { return builder_; }
  IssueResult IssueCreateChainTx(const ids::ID& networkID, std::span<const uint8_t> genesis, const ids::ID& vmID,
                                 std::vector<ids::ID> fxIDs, std::string_view chainName,
                                 OptionList options = {}) override;
  IssueResult IssueCreateNetworkTx(const utxo::secp256k1fx::OutputOwners& owner, OptionList options = {}) override;
  Result<void> IssueTx(const txs::Tx& tx, OptionList options = {}) override { return client_->IssueTx(tx, options); }
  IssueResult IssueUnsignedTx(std::shared_ptr<txs::UnsignedTx> utx, OptionList options = {}) override;
  std::shared_ptr<signer::Signer> Signer() const override { return signer_; }

 private:
  // Inside this class the name wallet means the class, so the path to the namespace has to start
  // at p.
  std::shared_ptr<p::wallet::Client> client_;
  std::shared_ptr<builder::Builder> builder_;
  std::shared_ptr<signer::Signer> signer_;
};

// The three parts should rest on the same backend. Otherwise the builder would not see what the
// client accepted and could pick UTXOs that are already spent.
std::shared_ptr<Wallet> New(std::shared_ptr<Client> client, std::shared_ptr<builder::Builder> b,
                            std::shared_ptr<signer::Signer> s);

}  // namespace kiv::node::wallet::chain::p::wallet

#endif  // KIV_NODE_WALLET_CHAIN_P_WALLET_WALLET_H_
