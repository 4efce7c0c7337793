// Builder: writes a sorted table. Entries (internal keys in ascending
// CompareKeys order, the caller's duty) are packed into blocks
// prefix-compressed against each block's first key; finished blocks are
// compressed and enciphered by the shared block workers while more entries
// arrive; Done adds the FlatBuffers index, its checksum and the footer.
//
// File: blocks | index | u32 BE index length | Checksum | u32 BE 12.
// Raw block: entries | u32 LE offsets | u32 BE count | Checksum | u32 BE 12.
// Entry: u16 LE overlap | u16 LE diff | key[overlap:] | encoded ValueStruct.
// A stored block is the raw block compressed (always, even when longer),
// then, with a data key, enciphered with a fresh IV appended behind it.
#ifndef KIV_QEBDB_TABLE_BUILDER_H_
#define KIV_QEBDB_TABLE_BUILDER_H_

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "errors/error.h"
#include "qebdb/alloc/allocator.h"
#include "qebdb/pb/datakey.h"
#include "qebdb/table/block_workers.h"
#include "qebdb/table/options.h"
#include "qebdb/y/value.h"

namespace kiv::qebdb::table {

// One block: raw while being filled, then as stored.
struct bblock {
  uint8_t* data = nullptr;  // raw bytes, in the arena
  uint32_t cap = 0;
  uint32_t end = 0;
  uint32_t baseKeyLen = 0;  // the base key is the first entry's, at data + 4
  std::span<const uint8_t> stored;  // set once the block is finished

  std::span<const uint8_t> baseKey() const { return {data + headerSize, baseKeyLen}; }
};

// What Done produced; views into the builder's arena, valid until Close.
struct buildData {
  std::vector<std::span<const uint8_t>> blockList;
  std::span<const uint8_t> index;
  std::array<uint8_t, 12> checksum{};
  size_t Size = 0;
  alloc::Allocator* alloc = nullptr;

  // Copies the file image into dst, as far as it fits; returns the count.
  size_t Copy(std::span<uint8_t> dst) const;
};

class Builder {
 public:
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;
  // Waits for blocks still with the workers, then closes.
  ~Builder();

  // A live entry; valueLen is the length of the value-log record the value
  // points to (0 for a value held in the table) and only feeds OnDiskSize.
  void Add(std::span<const uint8_t> key, const y::ValueStruct& v, uint32_t valueLen);
  // An entry compaction knows to be stale; counted in the stale estimate.
  void AddStaleKey(std::span<const uint8_t> key, const y::ValueStruct& v, uint32_t valueLen);
  // The table is estimated to have reached 95% of TableSize.
  bool ReachedCapacity() const;
  bool Empty() const { return keyHashes_.empty(); }
  const pb::DataKey* DataKey() const { return opts_.DataKey.get(); }
  const Options& Opts() const { return opts_; }

  // Finishes the last block, waits for the workers and builds the index.
  // Call exactly once (or Finish), also for an empty builder.
  buildData Done();
  // Done, then the whole file image (empty for an empty builder).
  std::vector<uint8_t> Finish();
  // Returns the arena to the pool; what Done returned is invalid after it.
  void Close();

 private:
  friend std::unique_ptr<Builder> NewTableBuilder(Options opts);
  friend class BlockWorkers;
  explicit Builder(Options opts);

  void addInternal(std::span<const uint8_t> key, const y::ValueStruct& v, uint32_t valueLen, bool isStale);
  bool shouldFinishBlock(std::span<const uint8_t> key, const y::ValueStruct& v) const;
  void addHelper(std::span<const uint8_t> key, const y::ValueStruct& v, uint32_t valueLen);
  void newBlock();
  void finishBlock();
  uint8_t* allocate(uint32_t need);
  void append(std::span<const uint8_t> b);
  // Run by a worker: compress and encipher one block.
  void handleBlock(bblock* b);
  void blocksDone(size_t n);
  void submitJob();
  Result<std::span<uint8_t>> encrypt(std::span<const uint8_t> data);
  std::span<const uint8_t> buildIndex(std::span<const uint8_t> bloom, uint32_t* dataSize);

  std::unique_ptr<alloc::Allocator> alloc_;
  std::unique_ptr<bblock> curBlock_;
  std::vector<uint32_t> entryOffsets_;  // of curBlock_
  std::atomic<uint32_t> compressedSize_{0};
  std::atomic<uint32_t> uncompressedSize_{0};
  uint32_t lenOffsets_ = 0;
  std::vector<uint32_t> keyHashes_;
  Options opts_;
  uint64_t maxVersion_ = 0;
  uint32_t onDiskSize_ = 0;
  int64_t staleDataSize_ = 0;
  bool useWorkers_ = false;
  std::atomic<int64_t> pending_{0};  // blocks with the workers
  BlockJob job_;                      // finished blocks not yet handed over
  std::vector<std::unique_ptr<bblock>> blockList_;
  bool done_ = false;
};

// A builder for a table with these options; tableCapacity is set from
// TableSize.
std::unique_ptr<Builder> NewTableBuilder(Options opts);

}  // namespace kiv::qebdb::table

#endif  // KIV_QEBDB_TABLE_BUILDER_H_
