// Decoding values: DecodeBytes reads exactly one value from a byte string,
// Decode one value from a source; Stream::Decode reads the next value of a
// stream. The target is written in place: a present pointer's target and a
// list's existing elements are reused, and private and ignored fields keep
// their values. After a failure the target may be partly written.
#ifndef KIV_ETHDATA_RLP_DECODE_H_
#define KIV_ETHDATA_RLP_DECODE_H_

#include <cstdint>
#include <span>

#include "errors/error.h"
#include "ethdata/rlp/decode_error.h"
#include "ethdata/rlp/errors.h"
#include "ethdata/rlp/io.h"
#include "ethdata/rlp/stream.h"
#include "ethdata/rlp/type.h"

namespace kiv::ethdata::rlp {

// Bytes after the value give ErrMoreThanOneValue; empty input gives ErrEOF.
Result<void> DecodeBytes(std::span<const uint8_t> b, void* target, const Type& t);
template <class T>
Result<void> DecodeBytes(std::span<const uint8_t> b, T* target) {
  if (target == nullptr) return Fail(errDecodeIntoNil);
  return DecodeBytes(b, target, TypeOf<T>());
}

// Reads one value from r, which is not read past that value's end by more
// than its buffering (a source without single-byte reads is buffered).
Result<void> Decode(Reader& r, void* target, const Type& t);
template <class T>
Result<void> Decode(Reader& r, T* target) {
  if (target == nullptr) return Fail(errDecodeIntoNil);
  return Decode(r, target, TypeOf<T>());
}

}  // namespace kiv::ethdata::rlp

#endif  // KIV_ETHDATA_RLP_DECODE_H_
