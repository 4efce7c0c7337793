// Encoding: the text forms of a byte string in the node API and JSON views:
// "0x" and lower-case hex, with ("hex", "hexc") or without ("hexnc") the
// 4-byte SHA-256 checksum.
#ifndef KIV_FORMATTING_ENCODING_H_
#define KIV_FORMATTING_ENCODING_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.h"

namespace kiv::formatting {

enum class Encoding : uint8_t {
  Hex = 0,
  HexNC = 1,
  HexC = 2,
  JSON = 3,
};

inline constexpr size_t checksumLen = 4;

inline constexpr Sentinel errInvalidEncoding{"invalid encoding"};
inline constexpr Sentinel errUnsupportedEncodingInMethod{"unsupported encoding in method"};
inline constexpr Sentinel errEncodingOverFlow{"encoding overflow"};
inline constexpr Sentinel errMissingHexPrefix{"missing 0x prefix to hex encoding"};
inline constexpr Sentinel errMissingChecksum{"input string is smaller than the checksum size"};
inline constexpr Sentinel errBadChecksum{"invalid input checksum"};

// "hex", "hexnc", "hexc", "json"; any other value gives "invalid encoding".
std::string_view String(Encoding e);
Result<std::string> MarshalJSON(Encoding e);
// `null` leaves the value; a quoted name matches in any case.
Result<void> UnmarshalJSON(Encoding& e, std::string_view text);

Result<std::string> Encode(Encoding e, std::span<const uint8_t> b);
Result<std::vector<uint8_t>> Decode(Encoding e, std::string_view s);

}  // namespace kiv::formatting

#endif  // KIV_FORMATTING_ENCODING_H_
