// Table: an open sorted table, read from a memory-mapped file or from bytes
// held in memory. Opening checks the footer and the index (its checksum and
// its FlatBuffers structure) and finds the smallest and biggest key; blocks
// are read on demand, deciphered, decompressed and checked as the options
// say, and shared through the block cache.
//
// Reference counted: the opener holds the first reference, iterators one
// each; the last DecrRef evicts the table's cached blocks and deletes its
// file. The object itself lives as long as a shared_ptr to it.
#ifndef KIV_QEBDB_TABLE_TABLE_H_
#define KIV_QEBDB_TABLE_TABLE_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "errors/error.h"
#include "qebdb/fb/fb.h"
#include "qebdb/mmap/mmap.h"
#include "qebdb/table/block.h"
#include "qebdb/table/builder.h"
#include "qebdb/table/errors.h"
#include "qebdb/table/options.h"

namespace kiv::qebdb::table {

class Iterator;
class Table;
using TablePtr = std::shared_ptr<Table>;

// The view of a table that the store's table picking uses.
class TableInterface {
 public:
  virtual ~TableInterface() = default;
  virtual std::span<const uint8_t> Biggest() const = 0;
  virtual bool DoesNotHave(uint32_t hash) = 0;
  virtual uint64_t MaxVersion() const = 0;
  virtual std::span<const uint8_t> Smallest() const = 0;
};

// Index figures copied out at opening.
struct cheapIndex {
  uint64_t MaxVersion = 0;
  uint32_t KeyCount = 0;
  uint32_t UncompressedSize = 0;
  uint32_t OnDiskSize = 0;
  int BloomFilterLength = 0;
  int OffsetsLength = 0;
};

// An index and what keeps its bytes alive.
struct IndexRef {
  const fb::TableIndex* index = nullptr;
  std::shared_ptr<const std::vector<uint8_t>> hold;
};

class Table final : public TableInterface, public std::enable_shared_from_this<Table> {
 public:
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;
  ~Table() override;

  void IncrRef() { ref_.fetch_add(1, std::memory_order_relaxed); }
  // The last reference evicts the table's cached blocks and deletes its file
  // (nothing on disk for an in-memory table).
  Result<void> DecrRef();
  int32_t Ref() const { return ref_.load(std::memory_order_acquire); }

  // A table iterator (REVERSED, NOCACHE bits); takes a reference that its
  // Close releases.
  std::unique_ptr<Iterator> NewIterator(int opt);

  // True only when the bloom filter rules out the hash of a user key.
  bool DoesNotHave(uint32_t hash) override;
  // Base keys of every step-th block (step = blocks / n, at least 1) that
  // start with prefix.
  std::vector<std::vector<uint8_t>> KeySplits(int n, std::span<const uint8_t> prefix);
  // Reads and checks every block.
  Result<void> VerifyChecksum();

  std::span<const uint8_t> Smallest() const override { return smallest_; }
  std::span<const uint8_t> Biggest() const override { return biggest_; }
  uint64_t MaxVersion() const override { return cheap_.MaxVersion; }
  uint32_t KeyCount() const { return cheap_.KeyCount; }
  uint32_t OnDiskSize() const { return cheap_.OnDiskSize; }
  uint32_t UncompressedSize() const { return cheap_.UncompressedSize; }
  int BloomFilterSize() const { return cheap_.BloomFilterLength; }
  int64_t Size() const { return tableSize_; }
  uint32_t StaleDataSize();
  int IndexSize() const { return static_cast<int>(indexLen_); }
  uint64_t ID() const { return id_; }
  uint64_t KeyID() const { return opt_.DataKey ? opt_.DataKey->KeyId : 0; }
  options::CompressionType CompressionType() const { return opt_.Compression; }
  std::string Filename() const { return mmap_.Name(); }
  bool IsInmemory() const { return inMemory_; }
  std::chrono::system_clock::time_point CreatedAt() const { return createdAt_; }
  const Options& Opts() const { return opt_; }

  // Closes the mapped file without deleting it (the store's close); it
  // truncates to maxSz when that is not negative. The table is not read
  // afterwards.
  Result<void> CloseTable(int64_t maxSz);

  // Block i with one reference for the caller (decrRef when done). A block
  // read for a seek gets its key numbers when it goes into the cache.
  Result<std::shared_ptr<Block>> block(int idx, bool useCache, bool forSeeks = false);
  // The index: kept for a plain table, else deciphered (cached or owned).
  Result<IndexRef> fetchIndex();
  int offsetsLength() const { return cheap_.OffsetsLength; }
  // The base key of every block of a plain table (empty for an enciphered
  // one), views of its kept index.
  std::span<const std::span<const uint8_t>> blockKeys() const { return blockKeys_; }
  // For a plain table: the first block whose base key is above key (the
  // block count when none is). The search compares the base keys' numbers
  // (y::KeyBytesAt past the prefix they all share), which lie together and
  // stay in the processor's caches, and reads a base key only on a tie.
  int blockAfter(std::span<const uint8_t> key) const;

 private:
  friend Result<TablePtr> OpenTable(mmap::MmapFile mf, Options opts);
  friend Result<TablePtr> OpenInMemoryTable(std::vector<uint8_t> data, uint64_t id, Options opts);
  Table() = default;

  Result<void> initBiggestAndSmallest();
  Result<std::vector<uint8_t>> initIndex();
  Result<IndexRef> readTableIndex();
  Result<std::vector<uint8_t>> decrypt(std::span<const uint8_t> data) const;
  Result<void> decompress(Block& b, std::span<const uint8_t> stored) const;
  uint64_t blockCacheKey(int idx) const;
  size_t blockLimit(size_t storedLen) const;
  void evictBlocks();
  std::string indexReport(int pieces, uint32_t checksumLen, const std::string& checksum, uint32_t indexLen) const;

  mmap::MmapFile mmap_;
  std::vector<uint8_t> mem_;  // the bytes of an in-memory table
  std::span<const uint8_t> data_;
  int64_t tableSize_ = 0;
  const fb::TableIndex* index_ = nullptr;  // plain table: in plainIndex_
  std::shared_ptr<const std::vector<uint8_t>> plainIndex_;
  std::vector<std::span<const uint8_t>> blockKeys_;
  std::span<const uint8_t> sharedPrefix_;  // of every base key's user key
  std::vector<uint64_t> blockNumbers_;     // empty when a base key is under 8 bytes
  std::shared_ptr<const std::vector<uint8_t>> ownedIndex_;  // encrypted, no index cache
  cheapIndex cheap_;
  std::atomic<int32_t> ref_{1};
  std::vector<uint8_t> smallest_, biggest_;
  uint64_t id_ = 0;
  std::chrono::system_clock::time_point createdAt_{};
  int64_t indexStart_ = 0;
  int64_t indexLen_ = 0;
  bool hasBloomFilter_ = false;
  bool inMemory_ = false;
  Options opt_;
};

// Writes the finished builder's table to a new file, syncs and opens it;
// on failure no file is left. The builder stays with the caller, who
// closes it. Writes and syncs consult y/fault.h's hook.
Result<TablePtr> CreateTable(const std::string& fname, Builder& builder);
// Opens a mapped table file (named as IDToFilename gives). On failure the
// mapping is closed.
Result<TablePtr> OpenTable(mmap::MmapFile mf, Options opts);
// Opens a table image held in memory (the bytes of Finish); every in-memory
// table needs its own id.
Result<TablePtr> OpenInMemoryTable(std::vector<uint8_t> data, uint64_t id, Options opts);

}  // namespace kiv::qebdb::table

#endif  // KIV_QEBDB_TABLE_TABLE_H_
