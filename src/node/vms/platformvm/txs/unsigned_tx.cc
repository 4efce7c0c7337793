/*
 * Implements the out-of-line accessors that turn parts of a transaction's message into IDs,
 * inputs, outputs, owners and authorizations, and the dispatch to a visitor. Each accessor starts
 * at root(), hands offsets to a read helper and builds its result anew on every call, so a caller
 * that needs a value repeatedly should keep it. Input IDs take two steps: an input list is read,
 * then inputIDsOf gathers the IDs into a set. Nothing here changes the transaction, so the
 * accessors need no order of calls.
 */
#include "node/vms/platformvm/txs/unsigned_tx.h"

#include <array>

#include "node/vms/platformvm/txs/helpers.h"
#include "node/vms/platformvm/txs/spending.h"
#include "node/vms/platformvm/txs/visitor.h"

namespace kiv::node::vms::platformvm::txs {
namespace {

// extra only raises the size passed to NewSet, for a caller that will add more IDs itself: 2
// inputs with extra 3 ask for 5, yet at most 2 IDs are returned. Equal IDs collapse, so the set
// can be smaller than the list.
math::set::Set<ids::ID> inputIDsOf(const std::vector<utxo::TransferableInput>& ins, size_t extra = 0) {
  auto s = math::set::NewSet<ids::ID>(static_cast<int64_t>(ins.size() + extra));
  for (const auto& in : ins) s.Add(in.UTXOID.InputID());
  return s;
}

}  // namespace

// The length check must stay ahead of the copy, which fills a fixed array of ids::IDLen bytes. A
// caller cannot tell an absent field from a stored ID of all zeros.
ids::ID UnsignedTx::idAt(size_t off) const {
  auto b = root().BytesFixedSlice(off, ids::IDLen);
  if (b.size() != ids::IDLen) return ids::ID();
  std::array<uint8_t, ids::IDLen> a{};
  std::copy(b.begin(), b.end(), a.begin());
  return ids::ID(a);
}

std::vector<utxo::TransferableOutput> spendingTx::Outputs() const { return readOutputs(root(), offOuts, offOwnerAddrs); }

std::vector<utxo::TransferableInput> spendingTx::Inputs() const { return readInputs(root(), offIns, offSigIndices); }

math::set::Set<ids::ID> spendingTx::InputIDs() const { return inputIDsOf(Inputs()); }

std::vector<utxo::TransferableInput> ImportTx::ImportedInputs() const {
  return readInputs(root(), offImportInputs, offImportSigIndices);
}

math::set::Set<ids::ID> ImportTx::InputUTXOs() const { return inputIDsOf(ImportedInputs()); }

// The imported list is read first so that its length can size the set: 1 envelope input and 2
// imported ones ask for 3. An ID present in both lists is kept once.
math::set::Set<ids::ID> ImportTx::InputIDs() const {
  auto imported = ImportedInputs();
  auto s = inputIDsOf(Inputs(), imported.size());
  for (const auto& in : imported) s.Add(in.UTXOID.InputID());
  return s;
}

std::vector<utxo::TransferableOutput> ExportTx::ExportedOutputs() const {
  return readOutputs(root(), offExportOutputs, offExportAddrs);
}

std::shared_ptr<utxo::secp256k1fx::OutputOwners> CreateNetworkTx::Owner() const {
  return readOwner(root(), offCN_OwnerThreshold, offCN_OwnerLocktime, offCN_OwnerAddrPtr);
}

std::shared_ptr<utxo::Verifiable> CreateChainTx::ChainAuth() const { return readAuth(root(), offCreateChainAuth); }

std::shared_ptr<utxo::Verifiable> TransferChainOwnershipTx::ChainAuth() const {
  return readAuth(root(), offTransferChainAuth);
}

std::shared_ptr<utxo::secp256k1fx::OutputOwners> TransferChainOwnershipTx::Owner() const {
  return readOwner(root(), offTransferOwnerThreshold, offTransferOwnerLocktime, offTransferOwnerAddrs);
}

std::shared_ptr<utxo::Verifiable> RemoveChainValidatorTx::ChainAuth() const {
  return readAuth(root(), offRemoveChainAuth);
}

std::shared_ptr<utxo::Verifiable> TransformChainTx::ChainAuth() const {
  return readAuth(root(), offTransformChainAuth);
}

std::shared_ptr<utxo::Verifiable> AddChainValidatorTx::ChainAuth() const { return readAuth(root(), offACVChainAuth); }

std::shared_ptr<utxo::Verifiable> DisableL1ValidatorTx::DisableAuth() const { return readAuth(root(), offDisableAuth); }

std::shared_ptr<utxo::Verifiable> ConvertNetworkTx::Auth() const { return readAuth(root(), offCV_AuthPtr); }

// The visitor's operation has the same name as the type, so for ImportTx this expands to
// v.ImportTx(*this), and its Result is returned unchanged. A kind declared in the header but not
// listed below has no Visit definition and fails to link once it is used.
#define KIV_TXS_VISIT(Type) \
  Result<void> Type::Visit(Visitor& v) const { return v.Type(*this); }
KIV_TXS_VISIT(AdvanceTimeTx)
KIV_TXS_VISIT(RewardValidatorTx)
KIV_TXS_VISIT(BaseTx)
KIV_TXS_VISIT(ImportTx)
KIV_TXS_VISIT(ExportTx)
KIV_TXS_VISIT(CreateNetworkTx)
KIV_TXS_VISIT(CreateChainTx)
KIV_TXS_VISIT(TransferChainOwnershipTx)
KIV_TXS_VISIT(RemoveChainValidatorTx)
KIV_TXS_VISIT(TransformChainTx)
KIV_TXS_VISIT(AddValidatorTx)
KIV_TXS_VISIT(AddChainValidatorTx)
KIV_TXS_VISIT(AddDelegatorTx)
KIV_TXS_VISIT(AddPermissionlessValidatorTx)
KIV_TXS_VISIT(AddPermissionlessDelegatorTx)
KIV_TXS_VISIT(RegisterL1ValidatorTx)
KIV_TXS_VISIT(SetL1ValidatorWeightTx)
KIV_TXS_VISIT(IncreaseL1ValidatorBalanceTx)
KIV_TXS_VISIT(DisableL1ValidatorTx)
KIV_TXS_VISIT(ConvertNetworkTx)
#undef KIV_TXS_VISIT

}  // namespace kiv::node::vms::platformvm::txs
