// Block and index checksums: CRC-32C and xxHash64.
#ifndef KIV_QEBDB_Y_CHECKSUM_H_
#define KIV_QEBDB_Y_CHECKSUM_H_

#include <cstdint>
#include <span>

#include "crc32c/crc32c.h"
#include "errors/error.h"
#include "qebdb/pb/checksum.h"

namespace kiv::qebdb::y {

inline constexpr Sentinel ErrChecksumMismatch{"checksum mismatch"};

// The CRC-32C lookup table, filled by Init before any store code runs.
extern crc32c::Table CastagnoliCrcTable;

// CRC-32C (standard, initial value 0) widened to 64 bits, or xxHash64 with
// seed 0. Another algorithm is a programming error and stops the process
// with "checksum type not supported".
uint64_t CalculateChecksum(std::span<const uint8_t> data, pb::Checksum_Algorithm algo);

// No error when the sum of expected.Algo over data is expected.Sum;
// otherwise Wrapf(ErrChecksumMismatch, "actual: %d, expected: %d"). A
// stored algorithm other than the two known ones is an error
// "checksum type not supported", not a stop.
Result<void> VerifyChecksum(std::span<const uint8_t> data, const pb::Checksum& expected);

}  // namespace kiv::qebdb::y

#endif  // KIV_QEBDB_Y_CHECKSUM_H_
