// Keccak-256 of RLP encodings and of byte strings, computed with hasher
// states taken from a process-wide pool.
#ifndef KIV_ETHDATA_CORE_TYPES_HASHING_H_
#define KIV_ETHDATA_CORE_TYPES_HASHING_H_

#include <cstdint>
#include <span>

#include "errors/error.h"
#include "ethcommon/types.h"
#include "ethdata/rlp/rlp.h"

namespace kiv::ethdata::core::types {

// The hash of v's encoding; a value that cannot be encoded has none and
// gives the encoder's error.
Result<ethcommon::Hash> rlpHash(const void* v, const rlp::Type& t);
template <class T>
Result<ethcommon::Hash> rlpHash(const T& v) {
  return rlpHash(&v, rlp::TypeOf<T>());
}

ethcommon::Hash rlpHashBytes(std::span<const uint8_t> b);

}  // namespace kiv::ethdata::core::types

#endif  // KIV_ETHDATA_CORE_TYPES_HASHING_H_
