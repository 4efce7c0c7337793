/*
 * Computes block checksums and compares them with stored ones, treating an unknown algorithm as
 * fatal when computing but as an ordinary error when verifying.
 */
#include "qebdb/y/checksum.h"

#include <xxhash.h>

#include "qebdb/y/fail.h"

namespace kiv::qebdb::y {

crc32c::Table CastagnoliCrcTable;

namespace {

constexpr std::string_view kNotSupported = "checksum type not supported";

}  // namespace

uint64_t CalculateChecksum(std::span<const uint8_t> data, pb::Checksum_Algorithm algo) {
  switch (algo) {
    case pb::Checksum_CRC32C:
      return crc32c::Checksum(data);
    case pb::Checksum_XXHash64:
      return XXH64(data.data(), data.size(), 0);
  }
  Fatal(kNotSupported);
}

Result<void> VerifyChecksum(std::span<const uint8_t> data, const pb::Checksum& expected) {
  // Must come before CalculateChecksum, which would end the process on an algorithm value read
  // from storage.
  if (expected.Algo != pb::Checksum_CRC32C && expected.Algo != pb::Checksum_XXHash64) {
    return Fail(Error::New(std::string(kNotSupported)));
  }
  const uint64_t actual = CalculateChecksum(data, expected.Algo);
  // Compared at 64 bits, so a CRC-32C sum with any high bit set never matches.
  if (actual != expected.Sum) {
    return Fail(Wrapf(ErrChecksumMismatch, "actual: {}, expected: {}", actual, expected.Sum));
  }
  return {};
}

}  // namespace kiv::qebdb::y
