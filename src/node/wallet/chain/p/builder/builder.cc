/*
 * Builds unsigned platform-chain transactions for a wallet, choosing the UTXOs that pay for them.
 * A creation method first adds up the complexity of its own fields, then calls spend, which picks
 * inputs, makes change and raises the complexity with each piece it adds, since the fee depends on
 * the final size. The chosen inputs and outputs then go into the transaction's base fields. The
 * spendHelper carries the running totals, and a shortage of funds or an unusable owner comes back
 * as an error before any transaction is made.
 */
#include "node/wallet/chain/p/builder/builder.h"

#include <limits>
#include <typeinfo>

#include "constants/chain_ids.h"
#include "math/safe_math.h"
#include "node/utils/sort.h"
#include "node/vms/platformvm/stakeable/lock.h"
#include "node/vms/platformvm/txs/fee/complexity.h"
#include "node/vms/platformvm/txs/fee/intrinsic.h"
#include "node/vms/platformvm/txs/writers.h"
#include "node/wallet/network/primary/common/spend.h"
#include "strconv/quote.h"

namespace kiv::node::wallet::chain::p::builder {

namespace secp = utxo::secp256k1fx;
namespace fee = vms::platformvm::txs::fee;
using vms::platformvm::stakeable::LockIn;
using vms::platformvm::stakeable::LockOut;

namespace {

// Puts the operation's name in front of the common error, so the caller can tell which call was
// refused.
Error notSupported(std::string_view op) { return Errorf("builder: {}: {}", op, ErrNotSupported); }

// An asset without an entry counts as zero, and the lookup does not insert one as operator[]
// would.
uint64_t lookup(const AmountMap& m, const ids::ID& asset) {
  auto it = m.find(asset);
  return it == m.end() ? 0 : it->second;
}

// The owners are copied into the output, so it does not depend on the UTXO or change owner they
// came from.
std::shared_ptr<secp::TransferOutput> transferOutput(uint64_t amount, const secp::OutputOwners& owners) {
  auto out = std::make_shared<secp::TransferOutput>();
  out->Amt = amount;
  out->OutputOwners = owners;
  return out;
}

std::shared_ptr<secp::TransferInput> transferInput(uint64_t amount, std::vector<uint32_t> sigs) {
  auto in = std::make_shared<secp::TransferInput>();
  in->Amt = amount;
  in->Input.SigIndices = std::move(sigs);
  return in;
}

// gas x price, checked.
Result<uint64_t> feeOf(const Dimensions& complexity, const Dimensions& weights, uint64_t gasPrice) {
  // The weights reduce the separate dimensions to one gas figure; a failure there or an overflow
  // in the product is returned and not wrapped round.
  auto gas = complexity.ToGas(weights);
  if (!gas) return Fail(gas.error());
  return math::Mul(*gas, gasPrice);
}

}  // namespace

// The running state of one spend.
struct spendHelper {
  // Weights and price stay fixed for the whole spend; complexity starts at the transaction's own
  // share and only grows. The two maps are references to the caller's, lowered in place, so at any
  // moment they hold what is still uncovered.
  Dimensions weights;
  uint64_t gasPrice = 0;
  AmountMap& toBurn;
  AmountMap& toStake;
  Dimensions complexity;
  std::vector<utxo::TransferableInput> inputs;
  std::vector<utxo::TransferableOutput> changeOutputs;
  std::vector<utxo::TransferableOutput> stakeOutputs;

  // The input is measured before it is moved into the list. If measuring or adding fails, neither
  // the total nor the list has changed.
  Result<void> addInput(utxo::TransferableInput in) {
    auto c = fee::InputComplexity(std::span<const utxo::TransferableInput>(&in, 1));
    if (!c) return Fail(c.error());
    auto sum = complexity.Add({*c});
    if (!sum) return Fail(sum.error());
    complexity = *sum;
    inputs.push_back(std::move(in));
    return {};
  }

  Result<void> addOutputComplexity(const utxo::TransferableOutput& out) {
    auto c = fee::OutputComplexity(std::span<const utxo::TransferableOutput>(&out, 1));
    if (!c) return Fail(c.error());
    auto sum = complexity.Add({*c});
    if (!sum) return Fail(sum.error());
    complexity = *sum;
    return {};
  }

  Result<void> addStakedOutput(utxo::TransferableOutput out) {
    // The output is moved first and measured in its new place, because the parameter is empty
    // afterwards.
    stakeOutputs.push_back(std::move(out));
    return addOutputComplexity(stakeOutputs.back());
  }

  Result<void> addChangeOutput(utxo::TransferableOutput out) {
    changeOutputs.push_back(std::move(out));
    return addOutputComplexity(changeOutputs.back());
  }

  // Valid only for the pieces added so far, so it has to be asked again after each input or
  // output.
  Result<uint64_t> calculateFee() const { return feeOf(complexity, weights, gasPrice); }

  // Locked funds can be staked but not burned, so only the stake map counts here.
  bool shouldConsumeLockedAsset(const ids::ID& asset) const { return lookup(toStake, asset) > 0; }
  bool shouldConsumeAsset(const ids::ID& asset) const {
    return lookup(toBurn, asset) > 0 || lookup(toStake, asset) > 0;
  }

  uint64_t consumeLockedAsset(const ids::ID& asset, uint64_t amount) {
    auto it = toStake.find(asset);
    if (it == toStake.end()) return 0;
    // With 10 units offered and 4 still to stake, this takes 4 and leaves the entry at zero; with
    // 3 offered it takes 3 and leaves 1.
    uint64_t taken = std::min(amount, it->second);
    it->second -= taken;
    return taken;
  }

  // What is left of `amount` after burning and staking.
  uint64_t consumeAsset(const ids::ID& asset, uint64_t amount) {
    // Burning is served before staking. Of 10 units, with 3 to burn and 5 to stake, both entries
    // drop to zero and 2 are returned for change or fees.
    if (auto it = toBurn.find(asset); it != toBurn.end()) {
      uint64_t taken = std::min(amount, it->second);
      it->second -= taken;
      amount -= taken;
    }
    if (auto it = toStake.find(asset); it != toStake.end()) {
      uint64_t taken = std::min(amount, it->second);
      it->second -= taken;
      amount -= taken;
    }
    return amount;
  }

  // Any amount left above zero was never covered by an input. Stake is checked first, so it is the
  // shortage reported when both fall short.
  Result<void> verifyAssetsConsumed() const {
    for (const auto& [asset, amount] : toStake) {
      if (amount > 0) {
        return Fail(Errorf("{}: provided UTXOs need {} more units of asset {} to stake", ErrInsufficientFunds,
                           amount, strconv::Quote(asset.String())));
      }
    }
    for (const auto& [asset, amount] : toBurn) {
      if (amount > 0) {
        return Fail(Errorf("{}: provided UTXOs need {} more units of asset {}", ErrInsufficientFunds, amount,
                           strconv::Quote(asset.String())));
      }
    }
    return {};
  }
};

// Removes at most one lock layer and returns locktime 0 when there was none. The returned pointer
// is borrowed from the given output and is valid only as long as that output lives. A null output
// ends in ErrUnknownOutputType.
Result<std::pair<uint64_t, const secp::TransferOutput*>> unwrapOutput(const utxo::State* output) {
  uint64_t locktime = 0;
  if (auto* lo = dynamic_cast<const LockOut*>(output)) {
    locktime = lo->Locktime;
    output = lo->TransferableOut.get();
  }
  auto* out = dynamic_cast<const secp::TransferOutput*>(output);
  if (out == nullptr) return Fail(ErrUnknownOutputType);
  return std::pair{locktime, out};
}

// A zero chain ID in the context stands for the platform chain.
ids::ID getBlockchainID(const p::builder::Context& context) {
  return context.ChainID.IsZero() ? constants::PlatformChainID : context.ChainID;
}

// Sums, by asset, what the chosen addresses could spend at the minimum issuance time. UTXOs with
// other owners are skipped, but an unknown output type fails the whole call, so the result is
// never a silent undercount.
Result<AmountMap> builder::getBalance(const ids::ID& chainID, const common::Options& o) const {
  auto utxos = backend_->UTXOs(o.Context(), chainID);
  if (!utxos) return Fail(utxos.error());
  const auto& addrs = o.Addresses(addrs_);
  const uint64_t minIssuanceTime = o.MinIssuanceTime();
  AmountMap balance;
  for (const auto& u : *utxos) {
    if (!u) continue;
    const utxo::State* out = u->Out.get();
    if (auto* lo = dynamic_cast<const LockOut*>(out)) {
      // The comparison is strict: a lock that ends exactly at the minimum issuance time no longer
      // holds the funds back.
      if (!o.AllowStakeableLocked() && lo->Locktime > minIssuanceTime) continue;
      out = lo->TransferableOut.get();
    }
    auto* to = dynamic_cast<const secp::TransferOutput*>(out);
    if (to == nullptr) return Fail(ErrUnknownOutputType);
    if (!common::MatchOwners(to->OutputOwners, addrs, minIssuanceTime).second) continue;
    // The first UTXO of an asset creates its entry at zero; the checked sum reports overflow as an
    // error.
    auto sum = math::Add(balance[u->Asset.ID], to->Amt);
    if (!sum) return Fail(sum.error());
    balance[u->Asset.ID] = *sum;
  }
  return balance;
}

Result<AmountMap> builder::GetBalance(OptionList options) const {
  return getBalance(constants::PlatformChainID, common::NewOptions(options));
}

// Finds which of the owner's addresses the wallet can sign for and returns their signature
// indices. Used before spending, as the size of the authorisation is part of the fee.
Result<secp::Input> builder::authorize(const ids::ID& ownerID, const common::Options& o) const {
  auto owner = backend_->GetOwner(o.Context(), ownerID);
  if (!owner) {
    return Fail(Errorf("failed to fetch owner for {}: {}", strconv::Quote(ownerID.String()), owner.error()));
  }
  // This pointer borrows from the shared owner fetched above, which stays in scope until the
  // indices have been worked out.
  auto* owners = dynamic_cast<const secp::OutputOwners*>(owner->get());
  if (owners == nullptr) return Fail(ErrUnknownOwnerType);
  auto [sigs, ok] = common::MatchOwners(*owners, o.Addresses(addrs_), o.MinIssuanceTime());
  if (!ok) return Fail(ErrInsufficientAuthorization);
  return secp::Input(std::move(sigs));
}

// Covers toBurn, toStake and the fee, with excessKIV counting as fee money already at hand. Locked
// UTXOs go first, then other assets, then the fee asset, so that nearly all the complexity is
// known when the fee is settled. Both maps are used up along the way. With empty maps, as the
// creation methods here pass them, only the fee-asset loop takes inputs.
Result<SpendResult> builder::spend(AmountMap& toBurn, AmountMap& toStake, uint64_t excessKIV,
                                   const Dimensions& complexity, const secp::OutputOwners* ownerOverride,
                                   const common::Options& o) const {
  auto utxos = backend_->UTXOs(o.Context(), constants::PlatformChainID);
  if (!utxos) return Fail(utxos.error());

  const auto& addrs = o.Addresses(addrs_);
  const uint64_t minIssuanceTime = o.MinIssuanceTime();
  auto [changeAddr, haveAddr] = addrs.Peek();
  // An address is required even when no change results, because the default change owner is built
  // from it.
  if (!haveAddr) return Fail(ErrNoChangeAddress);
  auto changeOwner = o.ChangeOwner(std::make_shared<const secp::OutputOwners>(
      0, 1, std::vector<ids::ShortID>{changeAddr}));

  const ids::ID& feeAsset = context_->UTXOAssetID;
  spendHelper s{.weights = context_->ComplexityWeights,
                .gasPrice = context_->GasPrice,
                .toBurn = toBurn,
                .toStake = toStake,
                .complexity = complexity,
                .inputs = {},
                .changeOutputs = {},
                .stakeOutputs = {}};

  // Split keeping the store's order: still-locked, then the rest by asset.
  std::vector<const utxo::UTXO*> locked, requested, other;
  // The three groups hold plain pointers into this vector's records, which must therefore live
  // until the end of the call.
  const auto& all = *utxos;
  // The records lie scattered over the heap: fetch each one's output a few
  // records ahead, so that a large store is read at memory speed rather
  // than at one cache miss after another.
  constexpr size_t kAhead = 8;
  // Gives null past the end, so the look-ahead below needs no bounds checks of its own.
  auto record = [&all](size_t i) { return i < all.size() ? all[i].get() : nullptr; };
  for (size_t i = 0; i < kAhead; ++i) {
    if (auto* r = record(i)) __builtin_prefetch(&r->Out);
  }
  for (size_t i = 0; i < all.size(); ++i) {
    // Two distances are needed because an output's address can be read only once its record has
    // arrived. For record 20, the record is requested at i = 4, its output at i = 12, and both are
    // used at i = 20. These are hints and do not affect the result.
    if (auto* r = record(i + 2 * kAhead)) __builtin_prefetch(&r->Out);
    if (auto* r = record(i + kAhead)) __builtin_prefetch(r->Out.get());
    const auto& u = all[i];
    if (!u) continue;
    // LockOut is final: an exact type test first spares the cast through
    // the virtual base for every UTXO that is not stake-locked.
    const utxo::State* out = u->Out.get();
    // The null test must come first, since typeid on a dereferenced null pointer throws
    // std::bad_typeid.
    const auto* lo = out != nullptr && typeid(*out) == typeid(LockOut) ? dynamic_cast<const LockOut*>(out) : nullptr;
    // An expired lock does not count as locked: the UTXO joins one of the other groups and is
    // later unwrapped and spent like an ordinary one.
    if (lo != nullptr && lo->Locktime > minIssuanceTime) {
      locked.push_back(u.get());
    } else if (u->Asset.ID == feeAsset) {
      requested.push_back(u.get());
    } else {
      other.push_back(u.get());
    }
  }

  // Locked funds stay locked under their old owners, staked or returned.
  for (const utxo::UTXO* u : locked) {
    const ids::ID& asset = u->Asset.ID;
    // Tested for every UTXO, so locked funds stop being taken as soon as their asset's stake is
    // covered.
    if (!s.shouldConsumeLockedAsset(asset)) continue;
    auto unwrapped = unwrapOutput(u->Out.get());
    if (!unwrapped) return Fail(unwrapped.error());
    auto [locktime, out] = *unwrapped;
    auto [sigs, ok] = common::MatchOwners(out->OutputOwners, addrs, minIssuanceTime);
    if (!ok) continue;
    utxo::TransferableInput in;
    in.UTXOID = u->UTXOID;
    in.Asset = u->Asset;
    // The input repeats the output's locktime around the plain transfer input.
    in.In = std::make_shared<LockIn>(locktime, transferInput(out->Amt, std::move(sigs)));
    if (auto r = s.addInput(std::move(in)); !r) return Fail(r.error());
    // A UTXO is always consumed whole. If it holds 10 and 4 are still to be staked, the input is
    // 10, the stake output 4 and the change 6, both outputs with the old locktime and owners.
    uint64_t staked = s.consumeLockedAsset(asset, out->Amt);
    utxo::TransferableOutput stakeOut{.Asset = u->Asset, .FxID = {},
                                      .Out = std::make_shared<LockOut>(locktime, transferOutput(staked, out->OutputOwners))};
    if (auto r = s.addStakedOutput(std::move(stakeOut)); !r) return Fail(r.error());
    if (out->Amt != staked) {
      utxo::TransferableOutput change{
          .Asset = u->Asset, .FxID = {},
          .Out = std::make_shared<LockOut>(locktime, transferOutput(out->Amt - staked, out->OutputOwners))};
      if (auto r = s.addChangeOutput(std::move(change)); !r) return Fail(r.error());
    }
  }

  // What still has to be staked gets its output now; the unlocked UTXOs
  // below must still cover it.
  for (const auto& [asset, amount] : toStake) {
    // Creating the output does not lower the amount in toStake; consumeAsset does that as unlocked
    // inputs are found. An output with nothing behind it is thus caught by verifyAssetsConsumed.
    if (amount == 0) continue;
    utxo::TransferableOutput stakeOut{.Asset = {asset}, .FxID = {}, .Out = transferOutput(amount, *changeOwner)};
    if (auto r = s.addStakedOutput(std::move(stakeOut)); !r) return Fail(r.error());
  }

  // Adds the UTXO as a plain input for its full amount and returns the part that neither burning
  // nor staking needed.
  auto addUnlocked = [&](const utxo::UTXO* u, const secp::TransferOutput* out,
                         std::vector<uint32_t> sigs) -> Result<uint64_t> {
    utxo::TransferableInput in;
    in.UTXOID = u->UTXOID;
    in.Asset = u->Asset;
    in.In = transferInput(out->Amt, std::move(sigs));
    if (auto r = s.addInput(std::move(in)); !r) return Fail(r.error());
    return s.consumeAsset(u->Asset.ID, out->Amt);
  };

  // Runs before the fee asset, so the complexity of these inputs and their change is already in
  // the fee that loop has to meet.
  for (const utxo::UTXO* u : other) {
    if (!s.shouldConsumeAsset(u->Asset.ID)) continue;
    auto unwrapped = unwrapOutput(u->Out.get());
    if (!unwrapped) return Fail(unwrapped.error());
    const secp::TransferOutput* out = unwrapped->second;
    auto [sigs, ok] = common::MatchOwners(out->OutputOwners, addrs, minIssuanceTime);
    if (!ok) continue;
    auto excess = addUnlocked(u, out, std::move(sigs));
    if (!excess) return Fail(excess.error());
    // An excess means the asset's needs are now zero, so its later UTXOs are skipped and it gets
    // at most one change output here.
    if (*excess > 0) {
      utxo::TransferableOutput change{.Asset = u->Asset, .FxID = {}, .Out = transferOutput(*excess, *changeOwner)};
      if (auto r = s.addChangeOutput(std::move(change)); !r) return Fail(r.error());
    }
  }

  // The override applies only if the money at hand pays for everything; the loop resets the owner
  // once it takes a UTXO.
  const secp::OutputOwners* excessOwner = ownerOverride != nullptr ? ownerOverride : changeOwner.get();
  for (const utxo::UTXO* u : requested) {
    // Checked before taking anything, so no input is added when the excess already covers the fee.
    // While the asset is still to be burned or staked, the fee is not yet the deciding figure.
    if (!s.shouldConsumeAsset(feeAsset)) {
      auto f = s.calculateFee();
      if (!f) return Fail(f.error());
      if (excessKIV >= *f) break;
    }
    auto unwrapped = unwrapOutput(u->Out.get());
    if (!unwrapped) return Fail(unwrapped.error());
    const secp::TransferOutput* out = unwrapped->second;
    auto [sigs, ok] = common::MatchOwners(out->OutputOwners, addrs, minIssuanceTime);
    if (!ok) continue;
    auto excess = addUnlocked(u, out, std::move(sigs));
    if (!excess) return Fail(excess.error());
    auto sum = math::Add(excessKIV, *excess);
    if (!sum) return Fail(sum.error());
    excessKIV = *sum;
    // Each input raises the fee it helps to pay. If the fee was 100 and an input of 105 adds 10 to
    // it, the excess is 105 against 110, and another UTXO is needed.
    auto f = s.calculateFee();
    if (!f) return Fail(f.error());
    // Once the wallet's own funds pay, the excess goes to the change owner.
    excessOwner = changeOwner.get();
    if (!s.shouldConsumeAsset(feeAsset) && excessKIV >= *f) break;
  }

  // The fee test below looks only at excessKIV, so uncovered burns and stakes must be caught here.
  if (auto r = s.verifyAssetsConsumed(); !r) return Fail(r.error());

  auto requiredFee = s.calculateFee();
  if (!requiredFee) return Fail(requiredFee.error());
  // This test also keeps the subtraction in the message from wrapping below zero.
  if (excessKIV < *requiredFee) {
    return Fail(Errorf("{}: provided UTXOs needed {} more nKIV ({})", ErrInsufficientFunds,
                       *requiredFee - excessKIV, strconv::Quote(feeAsset.String())));
  }

  // Change only when it is worth more than the bytes it costs.
  auto changeOut = transferOutput(0, *excessOwner);
  // Measured with amount zero, because the amount depends on the fee, which depends on this
  // output's complexity. The output shares changeOut, so setting the amount later fills it in.
  utxo::TransferableOutput change{.Asset = {feeAsset}, .FxID = {}, .Out = changeOut};
  auto changeComplexity = fee::OutputComplexity(std::span<const utxo::TransferableOutput>(&change, 1));
  if (!changeComplexity) return Fail(changeComplexity.error());
  auto withChange = s.complexity.Add({*changeComplexity});
  if (!withChange) return Fail(withChange.error());
  auto feeWithChange = feeOf(*withChange, s.weights, s.gasPrice);
  if (!feeWithChange) return Fail(feeWithChange.error());
  // Say the fee is 100 without change and 110 with it. An excess of 130 gives change of 20; an
  // excess of 110 or 105 gives none, and all of it goes to the fee. The strict comparison rules
  // out a change output of zero.
  if (*feeWithChange < excessKIV) {
    s.complexity = *withChange;
    changeOut->Amt = excessKIV - *feeWithChange;
    s.changeOutputs.push_back(std::move(change));
  }

  // The lists were filled group by group, so they are put in order only now that nothing more is
  // added.
  node::utils::Sort(s.inputs);
  utxo::SortTransferableOutputs(s.changeOutputs);
  utxo::SortTransferableOutputs(s.stakeOutputs);
  return SpendResult{std::move(s.inputs), std::move(s.changeOutputs), std::move(s.stakeOutputs)};
}

// Burns and stakes nothing, so the fee is the only cost. Memo and owner are measured before spend,
// because its fee starts from the complexity passed in.
Result<std::shared_ptr<txs::CreateNetworkTx>> builder::NewCreateNetworkTx(const secp::OutputOwners& owner,
                                                                          OptionList options) const {
  AmountMap toBurn, toStake;
  common::Options o = common::NewOptions(options);
  auto memo = o.Memo();
  Dimensions memoComplexity;
  // The memo's length varies and is charged byte for byte as bandwidth, on top of the intrinsic
  // complexity.
  memoComplexity[vms::components::gas::Bandwidth] = memo.size();
  auto ownerComplexity = fee::OwnerComplexity(&owner);
  if (!ownerComplexity) return Fail(ownerComplexity.error());
  auto complexity = fee::IntrinsicCreateNetworkTxComplexities.Add({memoComplexity, *ownerComplexity});
  if (!complexity) return Fail(complexity.error());

  auto spent = spend(toBurn, toStake, 0, *complexity, nullptr, o);
  if (!spent) return Fail(spent.error());

  // The caller's record is left as it was; the written owner is sorted.
  secp::OutputOwners sorted = owner;
  // Sorting changes the order of the addresses but not their number.
  std::sort(sorted.Addrs.begin(), sorted.Addrs.end());

  txs::BaseTxFields base{.NetworkID = context_->NetworkID,
                         .BlockchainID = getBlockchainID(*context_),
                         .Outs = std::move(spent->changeOutputs),
                         .Ins = std::move(spent->inputs),
                         .Memo = std::vector<uint8_t>(memo.begin(), memo.end())};
  return txs::NewCreateNetworkTx(base, constants::PrimaryNetworkID, &sorted, txs::Mode{.RestakeParent = true}, {},
                                 ids::Empty, {});
}

// Needs the network owner's authorisation as well as the fee. An owner that is unknown or that the
// wallet cannot sign for stops the call before any UTXOs are read.
Result<std::shared_ptr<txs::CreateChainTx>> builder::NewCreateChainTx(const ids::ID& networkID,
                                                                      std::span<const uint8_t> genesis,
                                                                      const ids::ID& vmID, std::vector<ids::ID> fxIDs,
                                                                      std::string_view chainName,
                                                                      OptionList options) const {
  AmountMap toBurn, toStake;
  common::Options o = common::NewOptions(options);
  auto auth = authorize(networkID, o);
  if (!auth) return Fail(auth.error());

  auto memo = o.Memo();
  // Adds up the variable-length fields: two 32-byte extension IDs, a 5-byte name, 100 bytes of
  // genesis and no memo come to 64 + 5 + 100 = 169.
  auto fxBytes = math::Mul(fxIDs.size(), ids::ID().size());
  if (!fxBytes) return Fail(fxBytes.error());
  auto bandwidth = math::Add(chainName.size(), *fxBytes);
  // After a failed addition the later ones are skipped, so the single test below reports the first
  // overflow.
  if (bandwidth) bandwidth = math::Add(*bandwidth, genesis.size());
  if (bandwidth) bandwidth = math::Add(*bandwidth, memo.size());
  if (!bandwidth) return Fail(bandwidth.error());
  Dimensions dynamic;
  dynamic[vms::components::gas::Bandwidth] = *bandwidth;
  // The signature indices found above determine this share, which is why authorisation comes
  // before the fee.
  auto authComplexity = fee::AuthComplexity(&*auth);
  if (!authComplexity) return Fail(authComplexity.error());
  auto complexity = fee::IntrinsicCreateChainTxComplexities.Add({dynamic, *authComplexity});
  if (!complexity) return Fail(complexity.error());

  auto spent = spend(toBurn, toStake, 0, *complexity, nullptr, o);
  if (!spent) return Fail(spent.error());

  // The vector was passed by value, so this orders the method's own copy.
  std::sort(fxIDs.begin(), fxIDs.end());
  txs::BaseTxFields base{.NetworkID = context_->NetworkID,
                         .BlockchainID = getBlockchainID(*context_),
                         .Outs = std::move(spent->changeOutputs),
                         .Ins = std::move(spent->inputs),
                         .Memo = std::vector<uint8_t>(memo.begin(), memo.end())};
  return txs::NewCreateChainTx(base, networkID, chainName, vmID, fxIDs, genesis, &*auth);
}

// Returns the concrete builder behind its interface; context and backend are shared with the
// caller, not copied.
std::shared_ptr<Builder> New(math::set::Set<ids::ShortID> addrs, std::shared_ptr<const p::builder::Context> context,
                             std::shared_ptr<const Backend> backend) {
  return std::make_shared<builder>(std::move(addrs), std::move(context), std::move(backend));
}

// The operations this builder does not provide.
Result<AmountMap> Builder::GetImportableBalance(const ids::ID&, OptionList) const {
  // Defined on Builder, the interface, and not on the concrete builder: the call returns an error
  // instead of an empty balance that could be taken for a real one.
  return Fail(notSupported("GetImportableBalance"));
}
// One name supplies the result type, the method and the error text: BaseTx yields
// Builder::NewBaseTx, which fails naming "NewBaseTx".
#define KIV_BUILDER_NOT_SUPPORTED(Name)                                       \
  Result<std::shared_ptr<txs::Name>> Builder::New##Name(OptionList) const { \
    return Fail(notSupported("New" #Name));                                   \
  }
// CreateNetworkTx and CreateChainTx are absent because the concrete builder implements them above.
KIV_BUILDER_NOT_SUPPORTED(AddChainValidatorTx)
KIV_BUILDER_NOT_SUPPORTED(AddDelegatorTx)
KIV_BUILDER_NOT_SUPPORTED(AddPermissionlessDelegatorTx)
KIV_BUILDER_NOT_SUPPORTED(AddPermissionlessValidatorTx)
KIV_BUILDER_NOT_SUPPORTED(AddValidatorTx)
KIV_BUILDER_NOT_SUPPORTED(BaseTx)
KIV_BUILDER_NOT_SUPPORTED(DisableL1ValidatorTx)
KIV_BUILDER_NOT_SUPPORTED(ExportTx)
KIV_BUILDER_NOT_SUPPORTED(ImportTx)
KIV_BUILDER_NOT_SUPPORTED(IncreaseL1ValidatorBalanceTx)
KIV_BUILDER_NOT_SUPPORTED(RegisterL1ValidatorTx)
KIV_BUILDER_NOT_SUPPORTED(RemoveChainValidatorTx)
KIV_BUILDER_NOT_SUPPORTED(SetL1ValidatorWeightTx)
KIV_BUILDER_NOT_SUPPORTED(TransferChainOwnershipTx)
KIV_BUILDER_NOT_SUPPORTED(TransformChainTx)
#undef KIV_BUILDER_NOT_SUPPORTED

}  // namespace kiv::node::wallet::chain::p::builder
