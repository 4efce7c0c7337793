// The well-known hashes of empty things, filled by Init.
#ifndef KIV_ETHDATA_CORE_TYPES_HASHES_H_
#define KIV_ETHDATA_CORE_TYPES_HASHES_H_

#include "ethcommon/types.h"

namespace kiv::ethdata::core::types {

// The root of an empty trie, under its four uses.
extern ethcommon::Hash EmptyRootHash;
extern ethcommon::Hash EmptyTxsHash;
extern ethcommon::Hash EmptyReceiptsHash;
extern ethcommon::Hash EmptyWithdrawalsHash;
// The SHA-256 of empty input.
extern ethcommon::Hash EmptyRequestsHash;
// The Keccak-256 of empty input.
extern ethcommon::Hash EmptyCodeHash;
// The hash of an empty list of headers.
extern ethcommon::Hash EmptyUncleHash;

// Fills the hashes above; runs after the RLP package's start-up, since the
// uncle hash is an encoding of the header types.
void Init();

}  // namespace kiv::ethdata::core::types

#endif  // KIV_ETHDATA_CORE_TYPES_HASHES_H_
