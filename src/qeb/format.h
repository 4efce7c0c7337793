// Layout constants and errors of the QEB message format: a 16-byte header
// (magic, version, flags, root offset, total size) followed by 8-aligned
// fixed-size objects whose byte and list fields point at data by relative
// offsets. Every integer is little-endian.
#ifndef KIV_QEB_FORMAT_H_
#define KIV_QEB_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "errors/error.h"

namespace kiv::qeb {

inline constexpr uint32_t Magic = 0x00424551;  // "QEB\0" read as a little-endian word
inline constexpr uint16_t Version1 = 1;
inline constexpr uint16_t Version2 = 2;
inline constexpr uint16_t Version = Version2;

inline constexpr uint16_t FlagNone = 0;
inline constexpr uint16_t FlagCompressed = 1;
inline constexpr uint16_t FlagEncrypted = 2;
inline constexpr uint16_t FlagSigned = 4;

inline constexpr size_t HeaderSize = 16;
inline constexpr size_t Alignment = 8;

// Header field positions.
inline constexpr size_t headerMagicOff = 0;
inline constexpr size_t headerVersionOff = 4;
inline constexpr size_t headerFlagsOff = 6;
inline constexpr size_t headerRootOff = 8;
inline constexpr size_t headerSizeOff = 12;

// The largest message the format can describe: its total size is a u32.
inline constexpr uint64_t MaxMessageSize = UINT32_MAX;

inline constexpr Sentinel ErrInvalidMagic{"qeb: invalid magic bytes"};
inline constexpr Sentinel ErrInvalidVersion{"qeb: unsupported version"};
inline constexpr Sentinel ErrBufferTooSmall{"qeb: buffer too small"};
// A writer refuses a message whose sizes, offsets or counts would not fit the
// format's 32-bit fields rather than writing offsets that point elsewhere.
inline constexpr Sentinel ErrMessageTooLarge{"qeb: message exceeds the format's 32-bit limits"};

namespace detail {

inline uint16_t Load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Load32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t Load64(const uint8_t* p) {
  return static_cast<uint64_t>(Load32(p)) | (static_cast<uint64_t>(Load32(p + 4)) << 32);
}
inline void Store16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Store32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void Store64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace detail

}  // namespace kiv::qeb

#endif  // KIV_QEB_FORMAT_H_
