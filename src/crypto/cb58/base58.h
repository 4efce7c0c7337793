// Base58 in the Bitcoin alphabet.
#ifndef KIV_CRYPTO_CB58_BASE58_H_
#define KIV_CRYPTO_CB58_BASE58_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.h"

namespace kiv::crypto::cb58 {

// Appends the base58 text of `b` to `out`. Leading zero bytes become "1".
void Base58Append(std::span<const uint8_t> b, std::string& out);
std::string Base58Encode(std::span<const uint8_t> b);

// Decodes base58 text into the front of `out`, which must hold at least
// s.size() bytes (a base58 digit never yields more than one byte), and returns
// the number of bytes written. Errors: "zero length string",
// "High-bit set on invalid digit", "Invalid base58 digit ('c')", and the two
// "Output number too big" texts (which the buffer sizing makes unreachable in
// practice, but are kept as the codec's guards).
Result<size_t> Base58DecodeInto(std::string_view s, std::span<uint8_t> out);

// The error Base58DecodeInto gives for a text with a character that is no
// base58 digit (or for empty text), in time linear in its length.
Result<void> Base58CheckDigits(std::string_view s);
Result<std::vector<uint8_t>> Base58Decode(std::string_view s);

}  // namespace kiv::crypto::cb58

#endif  // KIV_CRYPTO_CB58_BASE58_H_
