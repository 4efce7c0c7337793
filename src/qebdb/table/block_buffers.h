// Buffers for decoded (deciphered, decompressed) blocks, carved from larger
// mappings and reused: a released block's buffer is kept for a block read
// after it rather than handed back to the system. When the blocks read do
// not fit the block cache, every read makes a buffer and an eviction frees
// one; the allocator would grow and trim its heaps at that rate, a page
// fault and a change of the memory map per block.
#ifndef KIV_QEBDB_TABLE_BLOCK_BUFFERS_H_
#define KIV_QEBDB_TABLE_BLOCK_BUFFERS_H_

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kiv::qebdb::table {

// Gives a buffer back to the pool (or frees it).
struct blockBufferReturn {
  size_t cap = 0;
  bool fromChunk = false;  // else from new[]
  void operator()(uint8_t* p) const;
};

using blockBuffer = std::unique_ptr<uint8_t[], blockBufferReturn>;

// A buffer of at least n bytes (its capacity in get_deleter().cap).
blockBuffer takeBlockBuffer(size_t n);

}  // namespace kiv::qebdb::table

#endif  // KIV_QEBDB_TABLE_BLOCK_BUFFERS_H_
