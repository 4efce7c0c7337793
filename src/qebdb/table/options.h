// The options of one sorted table, and the caches tables share.
#ifndef KIV_QEBDB_TABLE_OPTIONS_H_
#define KIV_QEBDB_TABLE_OPTIONS_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "cache/tinylfu/cache.h"
#include "errors/error.h"
#include "qebdb/alloc/allocator.h"
#include "qebdb/options/options.h"
#include "qebdb/pb/datakey.h"

namespace kiv::qebdb::table {

inline constexpr int KB = 1024;
inline constexpr int MB = KB * 1024;
// Spare bytes behind every block buffer.
inline constexpr uint32_t padding = 256;
// Bytes of an entry header.
inline constexpr uint32_t headerSize = 4;
// The largest initial arena of a builder.
inline constexpr uint64_t maxAllocatorInitialSz = 256ull << 20;
inline constexpr int intSize = 8;

class Block;

// Decoded blocks, keyed by table id (high 32 bits) and block index (low 32
// bits). Make it with NewBlockCache so that blocks leaving it are released.
using BlockCache = cache::tinylfu::Cache<std::shared_ptr<Block>>;
// Deciphered indexes of encrypted tables, keyed by table id.
using IndexCache = cache::tinylfu::Cache<std::shared_ptr<const std::vector<uint8_t>>>;

// A block cache whose exit hook is BlockEvictHandler.
Result<std::shared_ptr<BlockCache>> NewBlockCache(const cache::tinylfu::Config& config);
Result<std::shared_ptr<IndexCache>> NewIndexCache(const cache::tinylfu::Config& config);

struct Options {
  // Carried for the store; not consulted here.
  bool ReadOnly = false;
  // Count bloom-filter tests in the process-wide counters.
  bool MetricsEnabled = false;
  // Target table size in bytes.
  uint64_t TableSize = 0;
  // Set by NewTableBuilder to floor(TableSize * 0.95).
  uint64_t tableCapacity = 0;
  options::ChecksumVerificationMode ChkMode = options::NoVerification;
  // Target false-positive rate of the bloom filter; 0 or less: no filter.
  double BloomFalsePositive = 0;
  // Target size of an uncompressed block.
  int BlockSize = 0;
  // Key of the AES-CTR encryption of blocks and index; none: plain.
  std::shared_ptr<const pb::DataKey> DataKey;
  options::CompressionType Compression = options::None;
  std::shared_ptr<table::BlockCache> BlockCache;
  std::shared_ptr<table::IndexCache> IndexCache;
  // Arenas for builders; none: each builder makes its own.
  std::shared_ptr<alloc::AllocatorPool> AllocPool;
  int ZSTDCompressionLevel = 0;
};

}  // namespace kiv::qebdb::table

#endif  // KIV_QEBDB_TABLE_OPTIONS_H_
