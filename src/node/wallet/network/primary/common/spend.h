// Whether the wallet's addresses can spend an output.
#ifndef KIV_NODE_WALLET_NETWORK_PRIMARY_COMMON_SPEND_H_
#define KIV_NODE_WALLET_NETWORK_PRIMARY_COMMON_SPEND_H_

#include <cstdint>
#include <utility>
#include <vector>

#include "ids/short_id.h"
#include "math/set/set.h"
#include "utxo/secp256k1fx/records.h"

namespace kiv::node::wallet::network::primary::common {

// The signature indices of the first owner addresses (in the owner's order)
// that `addrs` holds, at most Threshold of them, and whether there are
// Threshold. An owner still time-locked at `minIssuanceTime` gives nothing
// and false; a lock time equal to it is unlocked.
std::pair<std::vector<uint32_t>, bool> MatchOwners(const utxo::secp256k1fx::OutputOwners& owners,
                                                   const math::set::Set<ids::ShortID>& addrs,
                                                   uint64_t minIssuanceTime);

}  // namespace kiv::node::wallet::network::primary::common

#endif  // KIV_NODE_WALLET_NETWORK_PRIMARY_COMMON_SPEND_H_
