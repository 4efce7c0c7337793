// Bech32 (BIP-173, checksum constant 1) for age key texts: no length limit,
// upper-case texts for upper-case HRPs, and this library's own error texts.
// The checksum and the character set are those of the address codec.
#ifndef KIV_AGE_INTERNAL_BECH32_BECH32_H_
#define KIV_AGE_INTERNAL_BECH32_BECH32_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.h"

namespace kiv::age::internal::bech32 {

// The lower-cased HRP, "1", the data in 5-bit groups (the last one padded
// with zero bits) and the checksum; all upper case when the HRP has upper-
// case letters. Fails on an empty HRP, an HRP character outside 33 to 126,
// or an HRP of mixed case.
Result<std::string> Encode(std::string_view hrp, std::span<const uint8_t> data);

struct Decoded {
  std::string hrp;  // as written, upper case kept
  std::vector<uint8_t> data;
};

// Checks case, separator, characters and checksum, then regroups the data
// into bytes: five or more left-over bits fail with "illegal zero padding",
// fewer that are not all zero with "non-zero padding".
Result<Decoded> Decode(std::string_view s);

// Regroups `data` from `frombits`-bit to `tobits`-bit values.
Result<std::vector<uint8_t>> convertBits(std::span<const uint8_t> data, unsigned frombits,
                                         unsigned tobits, bool pad);

}  // namespace kiv::age::internal::bech32

#endif  // KIV_AGE_INTERNAL_BECH32_BECH32_H_
