// Block compression of sorted tables: the Snappy block format (no framing)
// and zstd frames, with bounds that hold for any input.
#ifndef KIV_QEBDB_TABLE_COMPRESS_H_
#define KIV_QEBDB_TABLE_COMPRESS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "errors/error.h"
#include "qebdb/alloc/allocator.h"
#include "qebdb/options/options.h"
#include "qebdb/table/block_buffers.h"

namespace kiv::qebdb::table {

inline constexpr Sentinel errUnsupportedCompression{"Unsupported compression type"};

// The longest output compressData can produce for n input bytes: for Snappy
// the library's own maximum compressed length, for zstd its compress bound,
// otherwise n.
size_t maxEncodedLen(options::CompressionType c, size_t n);

// data compressed into a buffer from the arena; none copies nothing and
// returns data itself.
Result<std::span<uint8_t>> compressData(options::CompressionType c, std::span<uint8_t> data, int zstdLevel,
                                        alloc::Allocator& arena);

// A decoded block buffer.
struct Decoded {
  blockBuffer buf;
  size_t len = 0;  // bytes of output
  size_t cap = 0;  // bytes allocated
};

// Decodes a Snappy block or zstd frame whose decoded length may not exceed
// limit. The decoded length that a header announces is checked against the
// limit before anything is allocated, so damaged bytes cannot make the
// reader allocate more than limit.
Result<Decoded> decompressData(options::CompressionType c, std::span<const uint8_t> data, size_t limit);

}  // namespace kiv::qebdb::table

#endif  // KIV_QEBDB_TABLE_COMPRESS_H_
