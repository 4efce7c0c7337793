/*
 * Collects the IDs of the inputs a transaction consumes and encodes initial states and operations
 * as QEB messages. Both encoders first turn their polymorphic parts into bytes through wireBytes,
 * so a part without a wire form fails before a builder exists. They then write the list, and last
 * the root object, which refers to that list by offset and count.
 */
#include "node/vms/xvm/txs/records.h"

#include <array>

#include "node/vms/platformvm/txs/spending.h"
#include "node/vms/xvm/txs/layout.h"
#include "qeb/builder.h"
#include "qeb/format.h"

namespace kiv::node::vms::xvm::txs {
namespace {

// The cast also yields null for a null v, so an absent output or operation fails with the same
// error as one of the wrong type.
template <class T>
Result<txs::Bytes> wireBytes(const T* v) {
  auto* w = dynamic_cast<const utxo::WireSerializable*>(v);
  if (w == nullptr) {
    return Fail(Error::New(fmt::format("xvm txs: {} is not wire-serializable (missing Bytes() []byte)",
                                       platformvm::txs::TypeNameOf(v))));
  }
  return w->Bytes();
}

void addInputIDs(math::set::Set<ids::ID>& s, const std::vector<utxo::TransferableInput>& ins) {
  for (const auto& in : ins) s.Add(in.UTXOID.InputID());
}

}  // namespace

math::set::Set<ids::ID> BaseTx::InputIDs() const {
  auto s = math::set::NewSet<ids::ID>(static_cast<int64_t>(Base.Ins.size()));
  addInputIDs(s, Base.Ins);
  return s;
}

// Extends the base's set rather than replacing it; an ID present in both lists counts once.
math::set::Set<ids::ID> ImportTx::InputIDs() const {
  auto s = BaseTx::InputIDs();
  addInputIDs(s, ImportedIns);
  return s;
}

math::set::Set<ids::ID> OperationTx::InputIDs() const {
  auto s = BaseTx::InputIDs();
  for (const auto& op : Ops) {
    for (const auto& u : op.UTXOIDs) s.Add(u.InputID());
  }
  return s;
}

Result<txs::Bytes> InitialState::Bytes() const {
  std::vector<txs::Bytes> outs;
  outs.reserve(Outs.size());
  for (const auto& o : Outs) {
    auto b = wireBytes(o.get());
    if (!b) return Fail(b.error());
    // Lengths are written as 32-bit values, so a longer output could not be described by its
    // entry.
    if (b->size() > UINT32_MAX) return Fail(qeb::ErrMessageTooLarge);
    outs.push_back(std::move(*b));
  }
  auto b = qeb::NewBuilder(292);
  // Both stay zero when there are no outputs, and the list field is then written as offset 0,
  // count 0.
  uint64_t lenOff = 0, lenCount = 0;
  txs::Bytes blob;
  if (!outs.empty()) {
    qeb::ListBuilder lb = b->StartList(4);
    for (const auto& o : outs) {
      // Lengths and contents run in step: outputs of 10 and 20 bytes give the list {10, 20} and a
      // 30-byte blob, which a reader cuts at 10.
      lb.AddUint32(static_cast<uint32_t>(o.size()));
      blob.insert(blob.end(), o.begin(), o.end());
    }
    std::tie(lenOff, lenCount) = lb.Finish();
  }
  qeb::ObjectBuilder ob = b->StartObject(sizeIS);
  ob.SetUint32(offISFxIndex, FxIndex);
  ob.SetList(offISOutsLen, lenOff, lenCount);
  ob.SetBytes(offISOutsBlob, blob);
  ob.FinishAsRoot();
  return b->FinishAndRelease();
}

Result<txs::Bytes> Operation::Bytes() const {
  auto op = wireBytes(Op.get());
  if (!op) return Fail(op.error());
  auto b = qeb::NewBuilder(op->size() + 320);
  uint64_t idsOff = 0, idsCount = 0;
  if (!UTXOIDs.empty()) {
    qeb::ListBuilder lb = b->StartList(utxoIDStride);
    for (const auto& u : UTXOIDs) {
      std::array<uint8_t, utxoIDStride> e{};
      std::copy(u.TxID.begin(), u.TxID.end(), e.begin());
      // The index follows the 32-byte transaction ID.
      qeb::detail::Store32(e.data() + 32, u.OutputIndex);
      lb.AddBytes(e);
    }
    std::tie(idsOff, idsCount) = lb.Finish();
  }
  qeb::ObjectBuilder ob = b->StartObject(sizeOp);
  ob.SetBytesFixed(offOpAsset, Asset.ID.span());
  ob.SetList(offOpUTXOIDs, idsOff, idsCount);
  ob.SetBytes(offOpFxOp, *op);
  ob.FinishAsRoot();
  return b->FinishAndRelease();
}

}  // namespace kiv::node::vms::xvm::txs
