// ValueStruct: the value record as memtables and tables store it.
//
//   u8 Meta | u8 UserMeta | ExpiresAt as unsigned varint (1-10 bytes) | Value
//
// Version is never encoded: it is the key's suffix.
#ifndef KIV_QEBDB_Y_VALUE_H_
#define KIV_QEBDB_Y_VALUE_H_

#include <cstdint>
#include <span>

#include "errors/error.h"

namespace kiv::qebdb::y {

// A value encoding that is shorter than its header or whose expiry varint
// does not end inside it. Table bytes are not always checksummed, so
// decoding reports this instead of reading past the buffer.
inline constexpr Sentinel ErrCorruptValue{"corrupt value encoding"};

// Bytes of v as an unsigned base-128 varint.
inline uint32_t sizeVarint(uint64_t v) {
  uint32_t n = 1;
  for (; v >= 0x80; v >>= 7) ++n;
  return n;
}

struct ValueStruct {
  uint8_t Meta = 0;
  uint8_t UserMeta = 0;
  uint64_t ExpiresAt = 0;  // Unix seconds, 0 = never
  std::span<const uint8_t> Value;  // a view: lives as long as its bytes
  uint64_t Version = 0;

  uint32_t EncodedSize() const { return 2 + sizeVarint(ExpiresAt) + static_cast<uint32_t>(Value.size()); }
  // Writes the encoding at the start of `b` (at least EncodedSize bytes)
  // and returns the bytes written.
  uint32_t Encode(std::span<uint8_t> b) const;
  // Fills Meta, UserMeta, ExpiresAt and Value (a view into `b`). Fails with
  // ErrCorruptValue, leaving the record unchanged, for fewer than 2 bytes
  // or an expiry varint that is unterminated within `b` or overflows 64 bits.
  Result<void> Decode(std::span<const uint8_t> b);
};

}  // namespace kiv::qebdb::y

#endif  // KIV_QEBDB_Y_VALUE_H_
