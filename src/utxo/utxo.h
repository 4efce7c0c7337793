// The in-memory UTXO records: a UTXO, and the inputs and outputs of a
// transaction with their canonical orders.
#ifndef KIV_UTXO_UTXO_H_
#define KIV_UTXO_UTXO_H_

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "ids/id.h"
#include "utxo/state.h"
#include "utxo/utxo_id.h"

namespace kiv::utxo {

struct Asset {
  ids::ID ID;
};

struct UTXO {
  utxo::UTXOID UTXOID;
  utxo::Asset Asset;
  std::shared_ptr<State> Out;

  std::string String() const { return UTXOID.String(); }
};

struct TransferableOutput {
  utxo::Asset Asset;
  ids::ID FxID;
  std::shared_ptr<TransferableOut> Out;
};

struct TransferableInput {
  utxo::UTXOID UTXOID;
  utxo::Asset Asset;
  ids::ID FxID;
  std::shared_ptr<TransferableIn> In;

  std::string String() const { return UTXOID.String(); }
  int Compare(const TransferableInput& o) const { return UTXOID.Compare(o.UTXOID); }
};

// By asset ID bytes, then by the outputs' wire bytes (a prefix first; an
// output without a wire form compares as empty). Each output's bytes are
// computed once. Not stable.
void SortTransferableOutputs(std::span<TransferableOutput> outs);
inline void SortTransferableOutputs(std::vector<TransferableOutput>& outs) {
  SortTransferableOutputs(std::span<TransferableOutput>(outs));
}

}  // namespace kiv::utxo

#endif  // KIV_UTXO_UTXO_H_
