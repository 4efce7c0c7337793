// zstd frames (RFC 8878) with one process-wide compression preset.
#ifndef KIV_QEBDB_Y_ZSTD_H_
#define KIV_QEBDB_Y_ZSTD_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "errors/error.h"

namespace kiv::qebdb::y {

// The compressor's speed presets, chosen from a level: 2 or below fastest,
// 3 to 5 default, 6 to 9 better, 10 and above best. Each is a libzstd
// level: fastest 1, default 3, better 7, best 11.
int ZSTDPresetLevel(int level);

// One frame of src, written from the start of dst's storage when its
// capacity suffices (dst's length is ignored), else into new storage.
// The first call in the process fixes the preset; later calls with another
// level use the same one. Never fails.
std::vector<uint8_t> ZSTDCompress(std::vector<uint8_t> dst, std::span<const uint8_t> src, int level);
// The same into a caller's buffer of at least ZSTDCompressBound(src.size())
// bytes; returns the frame's length.
size_t ZSTDCompressTo(std::span<uint8_t> dst, std::span<const uint8_t> src, int level);

// The decoded bytes, written from the start of dst's storage when its
// capacity suffices, else into new storage; or the decoder's error.
Result<std::vector<uint8_t>> ZSTDDecompress(std::vector<uint8_t> dst, std::span<const uint8_t> src);

// The worst-case frame length for n input bytes.
inline size_t ZSTDCompressBound(size_t n) { return n + n / 256 + (n < 131072 ? (131072 - n) / 2048 : 0); }

}  // namespace kiv::qebdb::y

#endif  // KIV_QEBDB_Y_ZSTD_H_
