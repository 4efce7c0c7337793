// cb58: base58 text of a payload followed by the last 4 bytes of its SHA-256.
#ifndef KIV_CRYPTO_CB58_CB58_H_
#define KIV_CRYPTO_CB58_CB58_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.h"

namespace kiv::crypto::cb58 {

inline constexpr size_t checksumLen = 4;
// Payload plus checksum stays below 2^31 bytes.
inline constexpr size_t kMaxPayload = 2147483643;

inline constexpr Sentinel ErrBase58Decoding{"base58 decoding error"};
inline constexpr Sentinel ErrMissingChecksum{"input string is smaller than the checksum size"};
inline constexpr Sentinel ErrBadChecksum{"invalid input checksum"};
inline constexpr Sentinel errEncodingOverFlow{"encoding overflow"};

Result<std::string> Encode(std::span<const uint8_t> payload);
Result<std::vector<uint8_t>> Decode(std::string_view s);

// Decode into the front of `out` (at least s.size() bytes); returns the
// payload length. Lets fixed-size identifiers decode without the heap.
Result<size_t> DecodeInto(std::string_view s, std::span<uint8_t> out);

// The error Decode gives for a text that is not base58 (or is empty), in
// time linear in its length; nothing for a text of base58 digits.
Result<void> CheckDigits(std::string_view s);

}  // namespace kiv::crypto::cb58

#endif  // KIV_CRYPTO_CB58_CB58_H_
