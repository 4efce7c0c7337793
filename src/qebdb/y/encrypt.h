// AES in counter mode: the key (16, 24 or 32 bytes) selects AES-128, -192
// or -256; the 16-byte IV is the initial counter block, incremented as one
// big-endian 128-bit number.
#ifndef KIV_QEBDB_Y_ENCRYPT_H_
#define KIV_QEBDB_Y_ENCRYPT_H_

#include <cstdint>
#include <span>
#include <vector>

#include "errors/error.h"
#include "qebdb/y/io.h"

namespace kiv::qebdb::y {

inline constexpr size_t kIVSize = 16;

// XORs the key stream into dst from src; dst is at least as long as src
// and may be src itself. Fails for a bad key or IV length.
Result<void> XORBlock(std::span<uint8_t> dst, std::span<const uint8_t> src, std::span<const uint8_t> key,
                      std::span<const uint8_t> iv);
// The same into a new byte list of len(src).
Result<std::vector<uint8_t>> XORBlockAllocate(std::span<const uint8_t> src, std::span<const uint8_t> key,
                                              std::span<const uint8_t> iv);
// Writes the enciphered src to w; a write error comes back as
// Wrapf(error, "XORBlockStream").
Result<void> XORBlockStream(Writer& w, std::span<const uint8_t> src, std::span<const uint8_t> key,
                            std::span<const uint8_t> iv);
// 16 bytes from the cryptographic random source.
Result<std::vector<uint8_t>> GenerateIV();

}  // namespace kiv::qebdb::y

#endif  // KIV_QEBDB_Y_ENCRYPT_H_
