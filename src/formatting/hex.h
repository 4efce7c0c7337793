// Plain hexadecimal: lower-case output; input digits of either case.
#ifndef KIV_FORMATTING_HEX_H_
#define KIV_FORMATTING_HEX_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.h"

namespace kiv::formatting {

inline constexpr Sentinel ErrHexLength{"hex: odd length hex string"};

std::string HexEncode(std::span<const uint8_t> b);
void HexAppend(std::span<const uint8_t> b, std::string& out);

// Errors, chosen once: a non-hex character gives
// "hex: invalid byte: U+0067 'g'" (the first one, scanning pairs from the
// front, and it wins over an odd length); an odd number of digits gives
// ErrHexLength.
Result<std::vector<uint8_t>> HexDecode(std::string_view s);

}  // namespace kiv::formatting

#endif  // KIV_FORMATTING_HEX_H_
