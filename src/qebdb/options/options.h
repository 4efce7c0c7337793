// The two kinds that sorted tables and the store's options share: how table
// blocks are compressed and when their checksums are verified.
#ifndef KIV_QEBDB_OPTIONS_OPTIONS_H_
#define KIV_QEBDB_OPTIONS_OPTIONS_H_

#include <cstdint>

namespace kiv::qebdb::options {

// Block compression of sorted tables; the value is stored in the MANIFEST.
enum CompressionType : uint32_t {
  None = 0,
  Snappy = 1,
  ZSTD = 2,
};

// When a table's block checksums are verified.
enum ChecksumVerificationMode : int {
  NoVerification = 0,
  OnTableRead = 1,          // every block, when the table is opened
  OnBlockRead = 2,          // each block, when it is read
  OnTableAndBlockRead = 3,  // both
};

}  // namespace kiv::qebdb::options

#endif  // KIV_QEBDB_OPTIONS_OPTIONS_H_
