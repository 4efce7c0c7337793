#include <algorithm>
#include <cmath>

#include "qebdb/errors.h"
#include "qebdb/options.h"
#include "qebdb/options/options.h"
#include "qebdb/skl/arena.h"

namespace kiv::qebdb {

namespace {

constexpr int64_t kMaxValueThreshold = 1 << 20;

Result<void> Refuse(std::string text) { return Fail(Error::New(std::move(text))); }

// Limits that keep the store's arithmetic sound; checked after the rules
// above so that their order and texts stay as they are.
Result<void> checkLimits(const Options& opt) {
  // Tables record their compression and are read back by it: an unknown
  // kind could be neither written nor read.
  if (opt.Compression != options::None && opt.Compression != options::Snappy && opt.Compression != options::ZSTD) {
    return Refuse(fmt::format("Invalid Compression {}, must be 0 (none), 1 (snappy) or 2 (zstd)", opt.Compression));
  }
  if (opt.BlockSize <= 0) return Refuse(fmt::format("Invalid BlockSize {}, must be greater than 0", opt.BlockSize));
  if (opt.LevelSizeMultiplier < 1) {
    return Refuse(fmt::format("Invalid LevelSizeMultiplier {}, must be at least 1", opt.LevelSizeMultiplier));
  }
  if (opt.MaxLevels < 2) return Refuse(fmt::format("Invalid MaxLevels {}, must be at least 2", opt.MaxLevels));
  if (opt.NumLevelZeroTables >= opt.NumLevelZeroTablesStall) {
    return Refuse(fmt::format("NumLevelZeroTables {} must be less than NumLevelZeroTablesStall {}",
                              opt.NumLevelZeroTables, opt.NumLevelZeroTablesStall));
  }
  if (opt.NumMemtables < 1) return Refuse(fmt::format("Invalid NumMemtables {}, must be at least 1", opt.NumMemtables));
  if (opt.NumStreamWorkers < 1) {
    return Refuse(fmt::format("Invalid NumStreamWorkers {}, must be at least 1", opt.NumStreamWorkers));
  }
  // The index cache divides by a twentieth of the memtable size.
  if (opt.IndexCacheSize > 0 && opt.MemTableSize < 20) {
    return Refuse(fmt::format("Invalid MemTableSize {}, must be at least 20 when IndexCacheSize is set",
                              opt.MemTableSize));
  }
  if (opt.MemTableSize < minMemTableSize || opt.MemTableSize > maxMemTableSize) {
    return Refuse(fmt::format("Invalid MemTableSize {}, must be in range [{}, {}]", opt.MemTableSize,
                              minMemTableSize, maxMemTableSize));
  }
  return {};
}

}  // namespace

int64_t arenaSize(const Options& opt) {
  return opt.MemTableSize + opt.maxBatchSize + opt.maxBatchCount * int64_t{skl::MaxNodeSize};
}

Result<void> checkAndSetOptions(Options& opt) {
  if (opt.NumCompactors == 1) return Refuse("Cannot have 1 compactor. Need at least 2");
  if (opt.InMemory && (!opt.Dir.empty() || !opt.ValueDir.empty())) {
    return Refuse("Cannot use vedada in Disk-less mode with Dir or ValueDir set");
  }

  // In 128 bits: 15 times a huge memtable size must not overflow.
  opt.maxBatchSize = static_cast<int64_t>((__int128{15} * opt.MemTableSize) / 100);
  // The largest skiplist node.
  opt.maxBatchCount = opt.maxBatchSize / int64_t{skl::MaxNodeSize};
  opt.maxValueThreshold = static_cast<double>(std::min(kMaxValueThreshold, opt.maxBatchSize));

  // Written so that NaN fails as well.
  if (!(opt.VLogPercentile >= 0.0 && opt.VLogPercentile <= 1.0)) {
    return Refuse("vlogPercentile must be within range of 0.0-1.0");
  }
  if (opt.ValueThreshold > kMaxValueThreshold) {
    return Refuse(fmt::format("Invalid ValueThreshold, must be less or equal to {}", kMaxValueThreshold));
  }
  if (opt.maxBatchSize < opt.ValueThreshold) {
    return Refuse(fmt::format(
        "Valuethreshold {} greater than max batch size of {}. Either reduce opt.ValueThreshold or increase "
        "opt.BaseTableSize.",
        opt.ValueThreshold, opt.maxBatchSize));
  }
  if (opt.ValueLogFileSize < (1 << 20) || opt.ValueLogFileSize >= (int64_t{1} << 31)) return Fail(ErrValueLogSize);
  if (opt.ReadOnly) opt.CompactL0OnClose = false;
  if ((opt.Compression != 0 || !opt.EncryptionKey.empty()) && opt.BlockCacheSize == 0) {
    return Refuse("BlockCacheSize should be set since compression/encryption are enabled");
  }
  return checkLimits(opt);
}

}  // namespace kiv::qebdb
