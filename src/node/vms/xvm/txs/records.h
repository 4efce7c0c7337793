// Exchange-chain transactions, their initial states and operations. The
// transactions carry their bytes as given; InitialState and Operation have
// QEB writers of their own.
#ifndef KIV_NODE_VMS_XVM_TXS_RECORDS_H_
#define KIV_NODE_VMS_XVM_TXS_RECORDS_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "errors/error.h"
#include "ids/id.h"
#include "math/set/set.h"
#include "node/vms/platformvm/txs/spending.h"
#include "node/vms/xvm/fxs/fx.h"
#include "utxo/state.h"
#include "utxo/utxo.h"

namespace kiv::node::vms::xvm::txs {

using Bytes = std::vector<uint8_t>;

class UnsignedTx {
 public:
  virtual ~UnsignedTx() = default;
  virtual std::span<const uint8_t> Bytes() const = 0;
  virtual math::set::Set<ids::ID> InputIDs() const = 0;
};

struct BaseTx : UnsignedTx {
  platformvm::txs::BaseTxFields Base;
  txs::Bytes bytes;

  std::span<const uint8_t> Bytes() const override { return bytes; }
  math::set::Set<ids::ID> InputIDs() const override;
};

struct InitialState {
  uint32_t FxIndex = 0;
  ids::ID FxID;
  std::vector<std::shared_ptr<utxo::State>> Outs;

  // Fails when an output has no wire form.
  Result<txs::Bytes> Bytes() const;
};

struct Operation {
  utxo::Asset Asset;
  std::vector<utxo::UTXOID> UTXOIDs;
  ids::ID FxID;
  std::shared_ptr<fxs::FxOperation> Op;

  // Fails when the operation has no wire form.
  Result<txs::Bytes> Bytes() const;
};

struct CreateAssetTx : BaseTx {
  std::string Name;
  std::string Symbol;
  uint8_t Denomination = 0;
  std::vector<InitialState> States;
};

struct OperationTx : BaseTx {
  std::vector<Operation> Ops;
  // The base's inputs and every UTXO of every operation.
  math::set::Set<ids::ID> InputIDs() const override;
};

struct ImportTx : BaseTx {
  ids::ID SourceChain;
  std::vector<utxo::TransferableInput> ImportedIns;
  // The base's inputs and the imported ones.
  math::set::Set<ids::ID> InputIDs() const override;
};

struct ExportTx : BaseTx {
  ids::ID DestinationChain;
  std::vector<utxo::TransferableOutput> ExportedOuts;
};

struct Tx {
  std::shared_ptr<UnsignedTx> Unsigned;
  std::vector<fxs::FxCredential> Creds;
  ids::ID TxID;
  txs::Bytes bytes;

  std::span<const uint8_t> Bytes() const { return bytes; }
  size_t Size() const { return bytes.size(); }
  math::set::Set<ids::ID> InputIDs() const {
    return Unsigned ? Unsigned->InputIDs() : math::set::NewSet<ids::ID>();
  }
};

}  // namespace kiv::node::vms::xvm::txs

#endif  // KIV_NODE_VMS_XVM_TXS_RECORDS_H_
