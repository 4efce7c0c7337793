/*
 * Matches an owner's addresses against the held ones in a single pass that ends as soon as enough
 * signers are found.
 */
#include "node/wallet/network/primary/common/spend.h"

#include <limits>

namespace kiv::node::wallet::network::primary::common {

std::pair<std::vector<uint32_t>, bool> MatchOwners(const utxo::secp256k1fx::OutputOwners& owners,
                                                   const math::set::Set<ids::ShortID>& addrs,
                                                   uint64_t minIssuanceTime) {
  if (owners.Locktime > minIssuanceTime) return {{}, false};
  std::vector<uint32_t> sigs;
  // An index must fit the 32-bit wire field; addresses past that cannot sign.
  const size_t n = std::min<size_t>(owners.Addrs.size(), std::numeric_limits<uint32_t>::max());
  for (size_t i = 0; i < n && sigs.size() < owners.Threshold; ++i) {
    if (addrs.Contains(owners.Addrs[i])) sigs.push_back(static_cast<uint32_t>(i));
  }
  // With a threshold of 0 the loop never runs, giving no indices and true. The verdict is taken
  // before the move below empties sigs.
  bool ok = sigs.size() == owners.Threshold;
  return {std::move(sigs), ok};
}

}  // namespace kiv::node::wallet::network::primary::common
