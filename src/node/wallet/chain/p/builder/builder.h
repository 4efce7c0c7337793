// The platform-chain transaction builder: picks the wallet's UTXOs, pays the
// fee the transaction's complexity costs at the context's gas price, returns
// the excess as change, and authorises acting for a network.
#ifndef KIV_NODE_WALLET_CHAIN_P_BUILDER_BUILDER_H_
#define KIV_NODE_WALLET_CHAIN_P_BUILDER_BUILDER_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "errors/error.h"
#include "ids/id.h"
#include "ids/short_id.h"
#include "math/set/set.h"
#include "node/vms/components/gas/dimensions.h"
#include "node/vms/platformvm/txs/helpers.h"
#include "node/vms/platformvm/txs/unsigned_tx.h"
#include "node/wallet/chain/p/builder/context.h"
#include "node/wallet/network/primary/common/context.h"
#include "node/wallet/network/primary/common/options.h"
#include "node/wallet/network/primary/common/utxos.h"
#include "utxo/secp256k1fx/records.h"
#include "utxo/utxo.h"

namespace kiv::node::wallet::chain::p::builder {

namespace common = network::primary::common;
namespace txs = vms::platformvm::txs;
using vms::components::gas::Dimensions;

inline constexpr Sentinel ErrNoChangeAddress{"no possible change address"};
inline constexpr Sentinel ErrUnknownOutputType{"unknown output type"};
inline constexpr Sentinel ErrUnknownOwnerType{"unknown owner type"};
inline constexpr Sentinel ErrInsufficientAuthorization{"insufficient authorization"};
inline constexpr Sentinel ErrInsufficientFunds{"insufficient funds"};
inline constexpr Sentinel ErrNotSupported{"not supported"};

using OptionList = std::span<const common::Option>;
using AmountMap = std::unordered_map<ids::ID, uint64_t>;

// What the builder needs of the wallet.
class Backend {
 public:
  virtual ~Backend() = default;
  // The owner of a network or chain.
  virtual Result<std::shared_ptr<const txs::Owner>> GetOwner(const common::Context& ctx,
                                                             const ids::ID& ownerID) const = 0;
  // What the platform chain may consume from `sourceChainID`, in no order.
  virtual Result<std::vector<common::UTXOPtr>> UTXOs(const common::Context& ctx,
                                                     const ids::ID& sourceChainID) const = 0;
};

class Builder {
 public:
  virtual ~Builder() = default;

  virtual const p::builder::Context& Context() const = 0;
  // Spendable amount per asset.
  virtual Result<AmountMap> GetBalance(OptionList options = {}) const = 0;
  virtual Result<AmountMap> GetImportableBalance(const ids::ID& chainID, OptionList options = {}) const;
  virtual Result<std::shared_ptr<txs::AddChainValidatorTx>> NewAddChainValidatorTx(OptionList options = {}) const;
  virtual Result<std::shared_ptr<txs::AddDelegatorTx>> NewAddDelegatorTx(OptionList options = {}) const;
  virtual Result<std::shared_ptr<txs::AddPermissionlessDelegatorTx>> NewAddPermissionlessDelegatorTx(
      OptionList options = {}) const;
  virtual Result<std::shared_ptr<txs::AddPermissionlessValidatorTx>> NewAddPermissionlessValidatorTx(
      OptionList options = {}) const;
  virtual Result<std::shared_ptr<txs::AddValidatorTx>> NewAddValidatorTx(OptionList options = {}) const;
  virtual Result<std::shared_ptr<txs::BaseTx>> NewBaseTx(OptionList options = {}) const;
  // A chain in network `networkID`; the fx IDs are written ascending.
  virtual Result<std::shared_ptr<txs::CreateChainTx>> NewCreateChainTx(const ids::ID& networkID,
                                                                       std::span<const uint8_t> genesis,
                                                                       const ids::ID& vmID,
                                                                       std::vector<ids::ID> fxIDs,
                                                                       std::string_view chainName,
                                                                       OptionList options = {}) const = 0;
  // A network owned by `owner`; its addresses are written ascending.
  virtual Result<std::shared_ptr<txs::CreateNetworkTx>> NewCreateNetworkTx(
      const utxo::secp256k1fx::OutputOwners& owner, OptionList options = {}) const = 0;
  virtual Result<std::shared_ptr<txs::DisableL1ValidatorTx>> NewDisableL1ValidatorTx(OptionList options = {}) const;
  virtual Result<std::shared_ptr<txs::ExportTx>> NewExportTx(OptionList options = {}) const;
  virtual Result<std::shared_ptr<txs::ImportTx>> NewImportTx(OptionList options = {}) const;
  virtual Result<std::shared_ptr<txs::IncreaseL1ValidatorBalanceTx>> NewIncreaseL1ValidatorBalanceTx(
      OptionList options = {}) const;
  virtual Result<std::shared_ptr<txs::RegisterL1ValidatorTx>> NewRegisterL1ValidatorTx(
      OptionList options = {}) const;
  virtual Result<std::shared_ptr<txs::RemoveChainValidatorTx>> NewRemoveChainValidatorTx(
      OptionList options = {}) const;
  virtual Result<std::shared_ptr<txs::SetL1ValidatorWeightTx>> NewSetL1ValidatorWeightTx(
      OptionList options = {}) const;
  virtual Result<std::shared_ptr<txs::TransferChainOwnershipTx>> NewTransferChainOwnershipTx(
      OptionList options = {}) const;
  virtual Result<std::shared_ptr<txs::TransformChainTx>> NewTransformChainTx(OptionList options = {}) const;
};

// The inputs and outputs a spend settled on, each list sorted.
struct SpendResult {
  std::vector<utxo::TransferableInput> inputs;
  std::vector<utxo::TransferableOutput> changeOutputs;
  std::vector<utxo::TransferableOutput> stakeOutputs;
};

class builder final : public Builder {
 public:
  builder(math::set::Set<ids::ShortID> addrs, std::shared_ptr<const p::builder::Context> context,
          std::shared_ptr<const Backend> backend)
      : addrs_(std::move(addrs)), context_(std::move(context)), backend_(std::move(backend)) {}

  const p::builder::Context& Context() const override { return *context_; }
  Result<AmountMap> GetBalance(OptionList options = {}) const override;
  Result<std::shared_ptr<txs::CreateChainTx>> NewCreateChainTx(const ids::ID& networkID,
                                                               std::span<const uint8_t> genesis,
                                                               const ids::ID& vmID, std::vector<ids::ID> fxIDs,
                                                               std::string_view chainName,
                                                               OptionList options = {}) const override;
  Result<std::shared_ptr<txs::CreateNetworkTx>> NewCreateNetworkTx(const utxo::secp256k1fx::OutputOwners& owner,
                                                                   OptionList options = {}) const override;

  Result<AmountMap> getBalance(const ids::ID& chainID, const common::Options& o) const;
  // The input that authorises acting for network `ownerID`.
  Result<utxo::secp256k1fx::Input> authorize(const ids::ID& ownerID, const common::Options& o) const;
  // Counts `toBurn` and `toStake` down in place. `excessKIV` of the fee
  // asset is already available; `complexity` is the transaction's so far.
  Result<SpendResult> spend(AmountMap& toBurn, AmountMap& toStake, uint64_t excessKIV, const Dimensions& complexity,
                            const utxo::secp256k1fx::OutputOwners* ownerOverride, const common::Options& o) const;

 private:
  math::set::Set<ids::ShortID> addrs_;
  std::shared_ptr<const p::builder::Context> context_;
  std::shared_ptr<const Backend> backend_;
};

std::shared_ptr<Builder> New(math::set::Set<ids::ShortID> addrs, std::shared_ptr<const p::builder::Context> context,
                             std::shared_ptr<const Backend> backend);

// A stake-locked output's lock time and inner output, or 0 and the output
// itself; the result must be a secp256k1 TransferOutput.
Result<std::pair<uint64_t, const utxo::secp256k1fx::TransferOutput*>> unwrapOutput(const utxo::State* output);

// The context's chain, or the platform chain for the zero ID.
ids::ID getBlockchainID(const p::builder::Context& context);

}  // namespace kiv::node::wallet::chain::p::builder

#endif  // KIV_NODE_WALLET_CHAIN_P_BUILDER_BUILDER_H_
