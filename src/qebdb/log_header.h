// The header of one log record (write-ahead and value logs):
//
//   u8 meta | u8 user meta | key length, value length, expiry: unsigned
//   base-128 varints
//
// followed by the key, the value and a u32 big-endian CRC-32C over all of
// it as stored.
#ifndef KIV_QEBDB_LOG_HEADER_H_
#define KIV_QEBDB_LOG_HEADER_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "errors/error.h"

namespace kiv::qebdb {

// The longest header: 1 + 1 + 5 + 5 + 10 bytes.
inline constexpr size_t maxHeaderSize = 22;

// A varint of more than ten bytes, or past 64 bits.
inline constexpr Sentinel errVarintOverflow{"binary: varint overflows a 64-bit integer"};
// The bytes end inside the header.
inline constexpr Sentinel errShortHeader{"unexpected EOF"};

struct header {
  // Lengths are kept in 64 bits as read, so that a damaged length cannot
  // wrap around; the writer never stores one above 32 bits.
  uint64_t klen = 0;
  uint64_t vlen = 0;
  uint64_t expiresAt = 0;
  uint8_t meta = 0;
  uint8_t userMeta = 0;

  // Writes the header at the start of out; its length.
  size_t Encode(std::span<uint8_t, maxHeaderSize> out) const;
  // Reads the header from the start of b; its length. errShortHeader when b
  // ends inside it, errVarintOverflow for an overlong varint.
  Result<size_t> Decode(std::span<const uint8_t> b);
};

// Decodes an unsigned varint from the start of b: the value and its length,
// 0 when b ends inside it, -1 for overflow.
std::pair<uint64_t, int> uvarint(std::span<const uint8_t> b);

}  // namespace kiv::qebdb

#endif  // KIV_QEBDB_LOG_HEADER_H_
