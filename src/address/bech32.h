// bech32 (BIP-173) and bech32m (BIP-350) at the character level.
#ifndef KIV_ADDRESS_BECH32_H_
#define KIV_ADDRESS_BECH32_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.h"

namespace kiv::address::bech32 {

enum class Version { Bech32, Bech32m };

// Regroups `data` from `from`-bit to `to`-bit groups (most significant bits
// first). With `pad`, a left-over partial group becomes one more zero-padded
// group; without it, left-over bits that are non-zero or span a whole group
// fail. Input values wider than `from` bits fail.
Result<std::vector<uint8_t>> ConvertBits(std::span<const uint8_t> data, unsigned from,
                                         unsigned to, bool pad);

// The 32 data characters, value order.
inline constexpr std::string_view Charset = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";

// The 5-bit value of a lower-case data character, or -1.
int CharsetValue(char c);

// True when the checksum of `values` (5-bit data followed by the six checksum
// values) verifies under the lower-case `hrp` with the constant of `v`.
bool VerifyChecksum(std::string_view hrp, std::span<const uint8_t> values, Version v);

// Encodes 5-bit `data` under `hrp` (turned to lower case; not checked).
// No length limit.
std::string Encode(std::string_view hrp, std::span<const uint8_t> data, Version v);

struct Decoded {
  std::string hrp;            // lower case
  std::vector<uint8_t> data;  // 5-bit groups, checksum removed
  Version version;
};

// Decodes and verifies text of 8 to 90 characters whose checksum is valid
// under either constant. Error texts, in the order checked:
//   "invalid bech32 string length N"
//   "invalid character in string: 'c'"
//   "string not all lowercase or all uppercase"
//   "invalid separator index N" (-1 when there is no "1")
//   "invalid character not part of charset: N" (the character's code)
//   "invalid checksum (expected (bech32=XXXXXX, bech32m=YYYYYY), got ZZZZZZ)"
// where the three values are the six checksum characters each constant
// expects and the six the text carries.
Result<Decoded> Decode(std::string_view s);

}  // namespace kiv::address::bech32

#endif  // KIV_ADDRESS_BECH32_H_
