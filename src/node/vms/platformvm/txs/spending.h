// The spending envelope: its writer's input, the writer of its output and
// input records with their address and signature-index pools, and the
// readers of those records.
#ifndef KIV_NODE_VMS_PLATFORMVM_TXS_SPENDING_H_
#define KIV_NODE_VMS_PLATFORMVM_TXS_SPENDING_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "errors/error.h"
#include "ids/id.h"
#include "ids/short_id.h"
#include "node/vms/platformvm/txs/layout.h"
#include "qeb/builder.h"
#include "qeb/message.h"
#include "utxo/utxo.h"

namespace kiv::node::vms::platformvm::txs {

// The writers' input for the common envelope.
struct BaseTxFields {
  uint32_t NetworkID = 0;
  ids::ID BlockchainID;
  std::vector<utxo::TransferableOutput> Outs;
  std::vector<utxo::TransferableInput> Ins;
  std::vector<uint8_t> Memo;
};

// Positions and counts of the envelope's four lists.
struct spendPtrs {
  uint64_t outsOff = 0, outsCount = 0;
  uint64_t addrOff = 0, addrCount = 0;
  uint64_t insOff = 0, insCount = 0;
  uint64_t sigOff = 0, sigCount = 0;
};

// Writes the output records, the address pool, the input records and the
// signature-index pool, before the object is started.
Result<spendPtrs> writeSpending(qeb::Builder& b, const BaseTxFields& tx);
// Kind, network, chain, the four lists and the memo.
void setEnvelope(qeb::ObjectBuilder& o, uint8_t kind, const BaseTxFields& tx, const spendPtrs& p);

// Runs of records into one pool may overlap, but all of them together may
// copy no more bytes than the message holds, so that reading stays linear in
// the message's size however the runs are laid.
inline constexpr Sentinel ErrOverlappingRuns{"overlapping pool runs copy more than the message holds"};

// Checks the runs of the records of list field `listField` into the pool at
// `poolField` against that budget: "<what> %d: %w" (the first record past
// it, ErrOverlappingRuns). Parse checks every pool a reader reads, so a
// parsed transaction reads each record's run as written.
Result<void> checkOutputRuns(const qeb::Object& obj, size_t listField, size_t poolField, std::string_view what);
Result<void> checkInputRuns(const qeb::Object& obj, size_t listField, size_t poolField, std::string_view what);

// The output records of list field `listField` with their addresses in the
// pool at `poolField`. A message that did not pass the checks above (none
// comes from Parse) still reads within the budget: runs past it read empty.
std::vector<utxo::TransferableOutput> readOutputs(const qeb::Object& obj, size_t listField, size_t poolField);
std::vector<utxo::TransferableInput> readInputs(const qeb::Object& obj, size_t listField, size_t poolField);

// Copies of `count` pool entries from `start`; empty when count is 0 or the
// run does not lie inside the pool.
std::vector<ids::ShortID> sliceAddrs(const qeb::List& pool, uint32_t start, uint32_t count);
std::vector<uint32_t> sliceSigs(const qeb::List& pool, uint32_t start, uint32_t count);

// The type name of a record for error texts, "*package.Type": its own name
// when it has one (a State or a TypeNamed record), otherwise made from the
// C++ type's, template arguments dropped.
std::string typeNameOf(const void* p, const std::type_info& dynamicType);
template <class T>
std::string TypeNameOf(const T* p) {
  if (p == nullptr) return "<nil>";
  if (auto* s = dynamic_cast<const utxo::State*>(p)) return std::string(s->TypeName());
  if (auto* n = dynamic_cast<const utxo::TypeNamed*>(p)) return std::string(n->TypeName());
  return typeNameOf(p, typeid(*p));
}

}  // namespace kiv::node::vms::platformvm::txs

#endif  // KIV_NODE_VMS_PLATFORMVM_TXS_SPENDING_H_
