// Package-level encoding over any record: the MANIFEST and key-registry
// writers, the backup writer and the replication encode through these.
#ifndef KIV_QEBDB_PB_MARSHAL_H_
#define KIV_QEBDB_PB_MARSHAL_H_

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "errors/error.h"
#include "qebdb/pb/checksum.h"
#include "qebdb/pb/datakey.h"
#include "qebdb/pb/errors.h"
#include "qebdb/pb/kv.h"
#include "qebdb/pb/manifest.h"
#include "qebdb/pb/match.h"

namespace kiv::qebdb::pb {

template <class M>
concept Sizer = requires(const M& m) {
  { m.Size() } -> std::convertible_to<size_t>;
};

template <class M>
concept Marshaler = Sizer<M> && requires(const M& m, std::span<uint8_t> buf) {
  { m.Marshal() } -> std::same_as<std::vector<uint8_t>>;
  { m.MarshalToSizedBuffer(buf) } -> std::same_as<Result<size_t>>;
};

template <class M>
concept Unmarshaler = requires(M& m, std::span<const uint8_t> data) {
  { m.Unmarshal(data) } -> std::same_as<Result<void>>;
};

template <Marshaler M>
std::vector<uint8_t> Marshal(const M& m) {
  return m.Marshal();
}

template <Unmarshaler M>
Result<void> Unmarshal(std::span<const uint8_t> data, M& m) {
  return m.Unmarshal(data);
}

template <Sizer M>
size_t Size(const M& m) {
  return m.Size();
}

struct MarshalOptions {
  // Appends the encoding of `m` to `b`, growing it when its capacity is
  // short, and returns the result.
  template <Marshaler M>
  std::vector<uint8_t> MarshalAppend(std::vector<uint8_t> b, const M& m) const {
    const size_t at = b.size();
    b.resize(at + m.Size());
    (void)m.MarshalToSizedBuffer(std::span<uint8_t>(b).subspan(at));
    return b;
  }
};

}  // namespace kiv::qebdb::pb

#endif  // KIV_QEBDB_PB_MARSHAL_H_
