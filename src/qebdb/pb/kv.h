// KV and KVList: key-value pairs and lists of them in the store's fixed
// little-endian layout, carried by the stream export, the backup stream,
// change subscriptions and the replication objects.
//
//   KV:     u32 len, Key | u32 len, Value | u32 len, UserMeta | u64 Version |
//           u64 ExpiresAt | u32 len, Meta | u32 StreamId | u8 StreamDone
//   KVList: u32 N | N times (u32 size, KV) | u64 AllocRef
//
// Unmarshal always copies: the record never refers into its input.
#ifndef KIV_QEBDB_PB_KV_H_
#define KIV_QEBDB_PB_KV_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "errors/error.h"

namespace kiv::qebdb::pb {

struct KV {
  // Fixed bytes of an encoded KV besides its four byte fields.
  static constexpr size_t kFixedSize = 37;

  std::vector<uint8_t> Key;
  std::vector<uint8_t> Value;
  std::vector<uint8_t> UserMeta;  // at most one byte: the entry's user meta
  uint64_t Version = 0;
  uint64_t ExpiresAt = 0;  // Unix seconds, 0 = never
  std::vector<uint8_t> Meta;  // at most one byte: the entry's meta bits
  uint32_t StreamId = 0;
  bool StreamDone = false;

  size_t Size() const { return Key.size() + Value.size() + UserMeta.size() + Meta.size() + kFixedSize; }
  std::vector<uint8_t> Marshal() const;
  // Writes the encoding at the start of `buf` and returns Size; fails with
  // ErrShortBuffer when `buf` is shorter. Bytes behind Size are untouched.
  Result<size_t> MarshalToSizedBuffer(std::span<uint8_t> buf) const;
  // Fails with errBufferTooSmall at the first field the input does not
  // hold; fields decoded before it stay set. Bytes behind the record are
  // ignored.
  Result<void> Unmarshal(std::span<const uint8_t> data);
  void Reset() { *this = KV{}; }
  std::string String() const { return "KV{...}"; }

  bool operator==(const KV&) const = default;
};

struct KVList {
  std::vector<KV> Kv;
  uint64_t AllocRef = 0;  // opaque, carried unchanged

  size_t Size() const;
  std::vector<uint8_t> Marshal() const;
  Result<size_t> MarshalToSizedBuffer(std::span<uint8_t> buf) const;
  // A count that the input cannot hold (every pair takes at least 41 bytes)
  // fails before anything is allocated for it.
  Result<void> Unmarshal(std::span<const uint8_t> data);
  void Reset() { *this = KVList{}; }
  std::string String() const { return "KVList{...}"; }
  const std::vector<KV>& GetKv() const { return Kv; }

  bool operator==(const KVList&) const = default;
};

}  // namespace kiv::qebdb::pb

#endif  // KIV_QEBDB_PB_KV_H_
