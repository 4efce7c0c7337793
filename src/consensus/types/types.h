// Consensus identifiers shared by the engines.
#ifndef KIV_CONSENSUS_TYPES_TYPES_H_
#define KIV_CONSENSUS_TYPES_TYPES_H_

#include "ids/id.h"

namespace kiv::consensus::types {

inline constexpr ids::ID GenesisID = ids::Empty;

}  // namespace kiv::consensus::types

#endif  // KIV_CONSENSUS_TYPES_TYPES_H_
