// DataKey: one data-encryption key of the key registry.
//
//   u64 KeyId | u32 len, Data | u32 len, Iv | i64 CreatedAt
#ifndef KIV_QEBDB_PB_DATAKEY_H_
#define KIV_QEBDB_PB_DATAKEY_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "errors/error.h"

namespace kiv::qebdb::pb {

struct DataKey {
  uint64_t KeyId = 0;
  std::vector<uint8_t> Data;  // key material; enciphered under the master key in the registry file
  std::vector<uint8_t> Iv;    // the key's own 16-byte IV
  int64_t CreatedAt = 0;      // Unix seconds

  size_t Size() const { return Data.size() + Iv.size() + 24; }
  std::vector<uint8_t> Marshal() const;
  Result<size_t> MarshalToSizedBuffer(std::span<uint8_t> buf) const;
  Result<void> Unmarshal(std::span<const uint8_t> data);
  // Zeroes the key material before dropping it.
  void Reset();
  // Shows no content: the record holds key material.
  std::string String() const { return "DataKey{...}"; }

  bool operator==(const DataKey&) const = default;
};

}  // namespace kiv::qebdb::pb

#endif  // KIV_QEBDB_PB_DATAKEY_H_
