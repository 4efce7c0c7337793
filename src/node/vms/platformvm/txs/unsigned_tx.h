// The platform-chain transaction kinds. Every kind holds one QEB message and
// reads its fields from it on demand: nothing is decoded up front, and a
// field that does not lie inside the message reads as zero or empty.
#ifndef KIV_NODE_VMS_PLATFORMVM_TXS_UNSIGNED_TX_H_
#define KIV_NODE_VMS_PLATFORMVM_TXS_UNSIGNED_TX_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "errors/error.h"
#include "ids/id.h"
#include "math/set/set.h"
#include "node/vms/platformvm/txs/layout.h"
#include "qeb/message.h"
#include "utxo/secp256k1fx/records.h"
#include "utxo/state.h"
#include "utxo/utxo.h"

namespace kiv::node::vms::platformvm::txs {

// A forward declaration is enough here because Visit takes the visitor by reference; code that
// calls its operations needs visitor.h.
class Visitor;

// Bytes a message views; kept alive by every record that reads them.
using Storage = std::shared_ptr<const std::vector<uint8_t>>;

// The chain runtime a transaction may be initialised with; nothing in this
// system attaches one.
struct Runtime {};

// Pairs a message with the storage that keeps its bytes alive. Concrete kinds get their
// constructor, Visit, kind and TypeName from KIV_TXS_KIND_DECL, while Bytes, InputIDs and Outputs
// come from spendingTx or, for kinds without the envelope, from the class itself.
class UnsignedTx {
 public:
  // Lets a concrete kind be destroyed through an UnsignedTx pointer.
  virtual ~UnsignedTx() = default;

  // The unsigned QEB message.
  virtual std::span<const uint8_t> Bytes() const = 0;
  virtual void InitRuntime(const Runtime*) {}
  // IDs of the UTXOs consumed.
  virtual math::set::Set<ids::ID> InputIDs() const = 0;
  virtual std::vector<utxo::TransferableOutput> Outputs() const = 0;
  // Ignores its argument: the message is fixed at construction, and Bytes goes on returning that
  // one.
  virtual void SetBytes(std::span<const uint8_t>) {}
  virtual Result<void> SyntacticVerify(const Runtime*) const { return {}; }
  // Calls the visitor's operation for this kind.
  virtual Result<void> Visit(Visitor& v) const = 0;

  virtual Kind kind() const = 0;
  // The type name error texts print, e.g. "*txs.CreateChainTx".
  virtual std::string_view TypeName() const = 0;

  // The reference lasts only as long as this transaction, and the message itself does not own the
  // bytes it views.
  const qeb::Message& message() const { return msg_; }
  // Copy this pointer to keep the message bytes alive after the transaction is gone.
  const Storage& storage() const { return storage_; }

 protected:
  // msg must view bytes owned by storage; nothing here checks that. Moving the shared pointer
  // leaves the vector where it is, so views already held by msg stay valid.
  UnsignedTx(Storage storage, qeb::Message msg) : storage_(std::move(storage)), msg_(msg) {}
  qeb::Object root() const { return msg_.Root(); }
  // The ID at a root offset, or the zero ID when it is not inside.
  ids::ID idAt(size_t off) const;

  // Declared ahead of msg_ so that it is destroyed after it, and the bytes outlast the message
  // that views them.
  Storage storage_;
  qeb::Message msg_;
};

// The common spending envelope of kinds 3 to 20.
class spendingTx : public UnsignedTx {
 public:
  // The span owns nothing and is valid only while the storage is alive.
  std::span<const uint8_t> Bytes() const override { return msg_.Bytes(); }
  math::set::Set<ids::ID> InputIDs() const override;
  std::vector<utxo::TransferableOutput> Outputs() const override;
  // Not part of the UnsignedTx interface, so a caller needs a spendingTx. For an ImportTx it gives
  // the envelope's inputs only, without the imported ones.
  std::vector<utxo::TransferableInput> Inputs() const;

  // The envelope fields sit at the same root offsets in every spending kind, which is why one set
  // of accessors serves them all.
  uint32_t NetworkID() const { return root().Uint32(offNetworkID); }
  ids::ID BlockchainID() const { return idAt(offBlockchainID); }
  // A view rather than a copy, so it must not be used once the storage has been released.
  std::span<const uint8_t> Memo() const { return root().Bytes(offMemo); }

 protected:
  using UnsignedTx::UnsignedTx;
};

// Expects the class to define the alias Base first, since the constructor forwards to it. The
// expansion leaves the access level public, so members written after it are public too. #Type
// turns the class name into the printed name, so ImportTx gives "*txs.ImportTx"; renaming a class
// therefore changes error texts.
#define KIV_TXS_KIND_DECL(Type, K)                                         \
 public:                                                                      \
  Type(Storage storage, qeb::Message msg) : Base(std::move(storage), msg) {} \
  Result<void> Visit(Visitor& v) const override;                              \
  txs::Kind kind() const override { return K; }                            \
  std::string_view TypeName() const override { return "*txs." #Type; }

// Derives from UnsignedTx directly because it carries no spending envelope. It consumes and
// produces no UTXOs, so InputIDs and Outputs are empty without reading the message, and it has no
// network ID or memo accessor.
class AdvanceTimeTx : public UnsignedTx {
  using Base = UnsignedTx;
  KIV_TXS_KIND_DECL(AdvanceTimeTx, kindAdvanceTime)
  std::span<const uint8_t> Bytes() const override { return msg_.Bytes(); }
  math::set::Set<ids::ID> InputIDs() const override { return math::set::NewSet<ids::ID>(); }
  std::vector<utxo::TransferableOutput> Outputs() const override { return {}; }
};

// Like AdvanceTimeTx, stands outside the spending envelope and reports no inputs or outputs.
class RewardValidatorTx : public UnsignedTx {
  using Base = UnsignedTx;
  KIV_TXS_KIND_DECL(RewardValidatorTx, kindRewardValidator)
  std::span<const uint8_t> Bytes() const override { return msg_.Bytes(); }
  math::set::Set<ids::ID> InputIDs() const override { return math::set::NewSet<ids::ID>(); }
  std::vector<utxo::TransferableOutput> Outputs() const override { return {}; }
};

// The envelope alone, with no accessors added.
class BaseTx : public spendingTx {
  using Base = spendingTx;
  KIV_TXS_KIND_DECL(BaseTx, kindBase)
};

class ImportTx : public spendingTx {
  using Base = spendingTx;
  KIV_TXS_KIND_DECL(ImportTx, kindImport)
  ids::ID SourceChain() const { return idAt(offImportSourceChain); }
  std::vector<utxo::TransferableInput> ImportedInputs() const;
  // Covers the imported inputs only; use InputIDs for everything the transaction consumes.
  math::set::Set<ids::ID> InputUTXOs() const;
  // The envelope's input IDs and the imported ones.
  math::set::Set<ids::ID> InputIDs() const override;
};

// Outputs is not overridden, so it returns the envelope's outputs without the exported ones. Code
// that needs both must also call ExportedOutputs, unlike ImportTx, where InputIDs already merges
// its two lists.
class ExportTx : public spendingTx {
  using Base = spendingTx;
  KIV_TXS_KIND_DECL(ExportTx, kindExport)
  ids::ID DestinationChain() const { return idAt(offExportDestChain); }
  std::vector<utxo::TransferableOutput> ExportedOutputs() const;
};

class CreateNetworkTx : public spendingTx {
  using Base = spendingTx;
  KIV_TXS_KIND_DECL(CreateNetworkTx, kindCreateNetwork)
  std::shared_ptr<utxo::secp256k1fx::OutputOwners> Owner() const;
};

class CreateChainTx : public spendingTx {
  using Base = spendingTx;
  KIV_TXS_KIND_DECL(CreateChainTx, kindCreateChain)
  // The network the chain belongs to.
  ids::ID ChainID() const { return idAt(offCreateChainID); }
  // Returned as the Verifiable base, so callers do not depend on the concrete authorization type.
  // Each call reads it again from the message and may yield a different object.
  std::shared_ptr<utxo::Verifiable> ChainAuth() const;
};

class TransferChainOwnershipTx : public spendingTx {
  using Base = spendingTx;
  KIV_TXS_KIND_DECL(TransferChainOwnershipTx, kindTransferChainOwnership)
  ids::ID Chain() const { return idAt(offTransferChain); }
  std::shared_ptr<utxo::Verifiable> ChainAuth() const;
  // Built from three separate root fields: threshold, locktime and addresses. It is independent of
  // ChainAuth, which is read from its own offset.
  std::shared_ptr<utxo::secp256k1fx::OutputOwners> Owner() const;
};

class RemoveChainValidatorTx : public spendingTx {
  using Base = spendingTx;
  KIV_TXS_KIND_DECL(RemoveChainValidatorTx, kindRemoveChainValidator)
  ids::ID Chain() const { return idAt(offRemoveChain); }
  std::shared_ptr<utxo::Verifiable> ChainAuth() const;
};

class TransformChainTx : public spendingTx {
  using Base = spendingTx;
  KIV_TXS_KIND_DECL(TransformChainTx, kindTransformChain)
  ids::ID Chain() const { return idAt(offTransformChain); }
  std::shared_ptr<utxo::Verifiable> ChainAuth() const;
};

// Offers the envelope accessors only; any field particular to this kind has to be read through
// message().
class AddValidatorTx : public spendingTx {
  using Base = spendingTx;
  KIV_TXS_KIND_DECL(AddValidatorTx, kindAddValidator)
};

class AddChainValidatorTx : public spendingTx {
  using Base = spendingTx;
  KIV_TXS_KIND_DECL(AddChainValidatorTx, kindAddChainValidator)
  ids::ID Chain() const { return idAt(offACVChain); }
  std::shared_ptr<utxo::Verifiable> ChainAuth() const;
};

class AddDelegatorTx : public spendingTx {
  using Base = spendingTx;
  KIV_TXS_KIND_DECL(AddDelegatorTx, kindAddDelegator)
};

class AddPermissionlessValidatorTx : public spendingTx {
  using Base = spendingTx;
  KIV_TXS_KIND_DECL(AddPermissionlessValidatorTx, kindAddPermissionlessValidator)
};

class AddPermissionlessDelegatorTx : public spendingTx {
  using Base = spendingTx;
  KIV_TXS_KIND_DECL(AddPermissionlessDelegatorTx, kindAddPermissionlessDelegator)
};

class RegisterL1ValidatorTx : public spendingTx {
  using Base = spendingTx;
  KIV_TXS_KIND_DECL(RegisterL1ValidatorTx, kindRegisterL1Validator)
};

class SetL1ValidatorWeightTx : public spendingTx {
  using Base = spendingTx;
  KIV_TXS_KIND_DECL(SetL1ValidatorWeightTx, kindSetL1ValidatorWeight)
};

class IncreaseL1ValidatorBalanceTx : public spendingTx {
  using Base = spendingTx;
  KIV_TXS_KIND_DECL(IncreaseL1ValidatorBalanceTx, kindIncreaseL1ValidatorBalance)
};

// Identified by a validation ID instead of a chain ID, and its authorization is exposed as
// DisableAuth rather than ChainAuth.
class DisableL1ValidatorTx : public spendingTx {
  using Base = spendingTx;
  KIV_TXS_KIND_DECL(DisableL1ValidatorTx, kindDisableL1Validator)
  ids::ID ValidationID() const { return idAt(offDisableValidationID); }
  std::shared_ptr<utxo::Verifiable> DisableAuth() const;
};

// Its authorization accessor is named Auth, so generic code cannot rely on one shared name across
// the kinds that carry an authorization.
class ConvertNetworkTx : public spendingTx {
  using Base = spendingTx;
  KIV_TXS_KIND_DECL(ConvertNetworkTx, kindConvertNetwork)
  ids::ID Network() const { return idAt(offCV_Network); }
  std::shared_ptr<utxo::Verifiable> Auth() const;
};

#undef KIV_TXS_KIND_DECL

}  // namespace kiv::node::vms::platformvm::txs

#endif  // KIV_NODE_VMS_PLATFORMVM_TXS_UNSIGNED_TX_H_
