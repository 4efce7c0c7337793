// Block: one decoded table block, shared by readers and the block cache with
// an atomic reference count. Its bytes view the table's mapping, or a buffer
// of its own when the block was deciphered or decompressed.
#ifndef KIV_QEBDB_TABLE_BLOCK_H_
#define KIV_QEBDB_TABLE_BLOCK_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "errors/error.h"
#include "qebdb/table/block_buffers.h"
#include "qebdb/y/bytes.h"

namespace kiv::qebdb::table {

// Live blocks in the process: raised when a block is made, lowered when its
// count reaches 0.
extern std::atomic<int32_t> NumBlocks;

class Block {
 public:
  // A block at the stored offset, holding one reference.
  explicit Block(int offset) : offset(offset) { NumBlocks.fetch_add(1, std::memory_order_relaxed); }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  // Raises the count unless it is 0: false means the block is being
  // discarded and must not be used.
  bool incrRef();
  // Lowers the count; at 0 the block's buffer is released.
  void decrRef();
  int32_t Ref() const { return ref_.load(std::memory_order_acquire); }

  // The entries, entry offsets and count against the checksum.
  Result<void> verifyCheckSum() const;
  // The block's cost in the block cache.
  int64_t cost() const;
  // Fills sharedPrefix and keyNumbers; leaves them empty when an entry is
  // damaged or a key is shorter than 8 bytes, and seeks then compare keys.
  void buildKeyNumbers();

  int offset;
  std::span<const uint8_t> data;      // entries | offsets | count
  std::span<const uint8_t> checksum;  // the Checksum record
  int entriesIndexStart = 0;
  y::U32View entryOffsets;
  int chkLen = 0;
  bool freeMe = false;  // the block owns buf
  blockBuffer buf;
  size_t bufCap = 0;
  size_t storedLen = 0;  // of a block viewed in place
  // For seeks within a block a seek put into the cache: the user-key prefix
  // every entry shares, and each entry's y::KeyBytesAt past it, so that a
  // search touches these numbers and decodes a key only on a tie.
  std::span<const uint8_t> sharedPrefix;
  std::vector<uint64_t> keyNumbers;

 private:
  std::atomic<int32_t> ref_{1};
};

// The block cache's exit hook: releases the cache's reference.
void BlockEvictHandler(std::shared_ptr<Block>& b);

}  // namespace kiv::qebdb::table

#endif  // KIV_QEBDB_TABLE_BLOCK_H_
