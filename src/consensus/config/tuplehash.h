// TupleHash256 of NIST SP 800-185 and its encodings, on cSHAKE256.
#ifndef KIV_CONSENSUS_CONFIG_TUPLEHASH_H_
#define KIV_CONSENSUS_CONFIG_TUPLEHASH_H_

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kiv::consensus::config {

// left_encode / right_encode of a non-negative integer.
std::vector<uint8_t> LeftEncode(uint64_t x);
std::vector<uint8_t> RightEncode(uint64_t x);

// encode_string: left_encode of the bit length, then the bytes.
std::vector<uint8_t> encodeStringSP800185Profile(std::span<const uint8_t> s);

// TupleHash256 of `tuple` with customisation `custom`, `out.size()` bytes.
// The requested length is part of the input, as SP 800-185 fixes.
void TupleHash256(std::span<const std::span<const uint8_t>> tuple, std::string_view custom,
                  std::span<uint8_t> out);

}  // namespace kiv::consensus::config

#endif  // KIV_CONSENSUS_CONFIG_TUPLEHASH_H_
