// Encoding values: Encode to a sink, EncodeToBytes to a new byte list.
#ifndef KIV_ETHDATA_RLP_ENCODE_H_
#define KIV_ETHDATA_RLP_ENCODE_H_

#include <concepts>
#include <cstdint>
#include <vector>

#include "errors/error.h"
#include "ethdata/rlp/encbuffer.h"
#include "ethdata/rlp/io.h"
#include "ethdata/rlp/type.h"

namespace kiv::ethdata::rlp {

// Encodes v and writes it to w. When w is an encoding in progress (the sink
// given to an EncodeRLP, or an EncoderBuffer) the encoding is appended to it
// and written out later by its owner. On an error nothing reaches w.
Result<void> Encode(Writer& w, const void* v, const Type& t);
template <class T>
Result<void> Encode(Writer& w, const T& v) {
  if constexpr (std::same_as<ValueType<T>, T>) {
    return Encode(w, &v, TypeOf<T>());
  } else {
    ValueType<T> value(v);
    return Encode(w, &value, TypeOf<ValueType<T>>());
  }
}

Result<std::vector<uint8_t>> EncodeToBytes(const void* v, const Type& t);
template <class T>
Result<std::vector<uint8_t>> EncodeToBytes(const T& v) {
  if constexpr (std::same_as<ValueType<T>, T>) {
    return EncodeToBytes(&v, TypeOf<T>());
  } else {
    ValueType<T> value(v);
    return EncodeToBytes(&value, TypeOf<ValueType<T>>());
  }
}

}  // namespace kiv::ethdata::rlp

#endif  // KIV_ETHDATA_RLP_ENCODE_H_
