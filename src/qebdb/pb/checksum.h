// Checksum: the trailer of every table block and table index.
//
//   u32 Algo | u64 Sum   (12 bytes)
#ifndef KIV_QEBDB_PB_CHECKSUM_H_
#define KIV_QEBDB_PB_CHECKSUM_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "errors/error.h"

namespace kiv::qebdb::pb {

enum Checksum_Algorithm : uint32_t {
  Checksum_CRC32C = 0,
  Checksum_XXHash64 = 1,
};

struct Checksum {
  static constexpr size_t kSize = 12;

  Checksum_Algorithm Algo = Checksum_CRC32C;
  uint64_t Sum = 0;

  size_t Size() const { return kSize; }
  std::vector<uint8_t> Marshal() const;
  Result<size_t> MarshalToSizedBuffer(std::span<uint8_t> buf) const;
  // Reads the first 12 bytes; fewer fail with errBufferTooSmall.
  Result<void> Unmarshal(std::span<const uint8_t> data);
  void Reset() { *this = Checksum{}; }
  std::string String() const { return "Checksum{...}"; }

  bool operator==(const Checksum&) const = default;
};

}  // namespace kiv::qebdb::pb

#endif  // KIV_QEBDB_PB_CHECKSUM_H_
