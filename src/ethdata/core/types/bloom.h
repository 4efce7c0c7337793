// Bloom: the 2048-bit filter of a block's logs.
#ifndef KIV_ETHDATA_CORE_TYPES_BLOOM_H_
#define KIV_ETHDATA_CORE_TYPES_BLOOM_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gmpxx.h>

#include "errors/error.h"
#include "ids/fixed_bytes.h"

namespace kiv::ethdata::core::types {

inline constexpr size_t BloomByteLength = 256;
inline constexpr size_t BloomBitLength = 8 * BloomByteLength;

inline constexpr Sentinel ErrBloomTooBig{"bloom bytes too big"};

class Bloom : public ids::FixedBytes<BloomByteLength> {
 public:
  using FixedBytes::FixedBytes;

  // A copy of the 256 bytes.
  std::vector<uint8_t> Bytes() const { return {begin(), end()}; }
  // Copies d into the last d.size() bytes; more than 256 bytes fail.
  Result<void> SetBytes(std::span<const uint8_t> d);
  // Sets the three bits that the Keccak-256 of d selects.
  void Add(std::span<const uint8_t> d);
  // Whether all three bits of d are set (false positives are possible).
  bool Test(std::span<const uint8_t> d) const;
  // The bytes as a big-endian number.
  mpz_class Big() const;

  // "0x" and 512 lower-case hex digits.
  std::string MarshalText() const;
  // Exactly 512 digits after "0x"; the filter is unchanged on any error.
  Result<void> UnmarshalText(std::string_view text);
};

}  // namespace kiv::ethdata::core::types

#endif  // KIV_ETHDATA_CORE_TYPES_BLOOM_H_
