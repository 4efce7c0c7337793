#include "utxo/utxo.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <utility>

namespace kiv::utxo {

void SortTransferableOutputs(std::span<TransferableOutput> outs) {
  if (outs.size() < 2) return;
  // Sort an index by precomputed keys, then permute once: the wire bytes are
  // the costly part and are made once per output.
  std::vector<std::vector<uint8_t>> keys(outs.size());
  for (size_t i = 0; i < outs.size(); ++i) {
    if (auto* w = dynamic_cast<const WireSerializable*>(outs[i].Out.get())) {
      if (auto b = w->Bytes()) keys[i] = std::move(*b);
    }
  }
  std::vector<size_t> order(outs.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (int c = outs[a].Asset.ID.Compare(outs[b].Asset.ID); c != 0) return c < 0;
    return std::lexicographical_compare(keys[a].begin(), keys[a].end(), keys[b].begin(), keys[b].end());
  });
  std::vector<TransferableOutput> sorted;
  sorted.reserve(outs.size());
  for (size_t i : order) sorted.push_back(std::move(outs[i]));
  std::move(sorted.begin(), sorted.end(), outs.begin());
}

}  // namespace kiv::utxo
