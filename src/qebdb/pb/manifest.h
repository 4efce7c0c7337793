// ManifestChange and ManifestChangeSet: one batch of table-set changes, the
// body of every MANIFEST record.
//
//   ManifestChange (32 bytes): u64 Id | u32 Op | u32 Level | u64 KeyId |
//                              u32 EncryptionAlgo | u32 Compression
//   ManifestChangeSet:         u32 N | N times (u32 size, change)
#ifndef KIV_QEBDB_PB_MANIFEST_H_
#define KIV_QEBDB_PB_MANIFEST_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "errors/error.h"

namespace kiv::qebdb::pb {

// Unscoped with a fixed width, so that any value read from a file is kept.
enum ManifestChange_Operation : uint32_t {
  ManifestChange_CREATE = 0,
  ManifestChange_DELETE = 1,
};

enum EncryptionAlgo : uint32_t {
  EncryptionAlgo_aes = 0,
};

struct ManifestChange {
  static constexpr size_t kSize = 32;

  uint64_t Id = 0;  // table file number
  ManifestChange_Operation Op = ManifestChange_CREATE;
  uint32_t Level = 0;
  uint64_t KeyId = 0;  // 0 = not encrypted
  pb::EncryptionAlgo EncryptionAlgo = EncryptionAlgo_aes;
  uint32_t Compression = 0;  // 0 none, 1 Snappy, 2 zstd

  size_t Size() const { return kSize; }
  std::vector<uint8_t> Marshal() const;
  Result<size_t> MarshalToSizedBuffer(std::span<uint8_t> buf) const;
  // Reads the first 32 bytes; fewer fail with errBufferTooSmall.
  Result<void> Unmarshal(std::span<const uint8_t> data);
  void Reset() { *this = ManifestChange{}; }
  std::string String() const { return "ManifestChange{...}"; }

  bool operator==(const ManifestChange&) const = default;
};

struct ManifestChangeSet {
  std::vector<ManifestChange> Changes;

  size_t Size() const { return 4 + (4 + ManifestChange::kSize) * Changes.size(); }
  std::vector<uint8_t> Marshal() const;
  Result<size_t> MarshalToSizedBuffer(std::span<uint8_t> buf) const;
  // A stored change may be longer than 32 bytes (the rest is skipped), never
  // shorter; a count that the input cannot hold fails before allocating.
  Result<void> Unmarshal(std::span<const uint8_t> data);
  void Reset() { *this = ManifestChangeSet{}; }
  std::string String() const { return "ManifestChangeSet{...}"; }

  bool operator==(const ManifestChangeSet&) const = default;
};

}  // namespace kiv::qebdb::pb

#endif  // KIV_QEBDB_PB_MANIFEST_H_
