// The options record of a store. DefaultOptions makes one for a directory,
// the embedder changes fields (directly or with the With... setters, each
// of which returns a changed copy), and Open validates its own copy with
// checkAndSetOptions. Later changes to the caller's record have no effect.
#ifndef KIV_QEBDB_OPTIONS_H_
#define KIV_QEBDB_OPTIONS_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "errors/error.h"
#include "qebdb/logger.h"

namespace kiv::qebdb {

inline std::string_view formatText(fmt::string_view s) { return {s.data(), s.size()}; }

struct Options {
  std::string Dir;       // tables, MANIFEST, KEYREGISTRY, memtable logs, LOCK
  std::string ValueDir;  // value-log files and DISCARD
  bool SyncWrites = false;
  int64_t NumVersionsToKeep = 1;
  bool ReadOnly = false;
  std::shared_ptr<qebdb::Logger> Logger;  // none: the store is silent
  uint32_t Compression = 1;                // 0 none, 1 Snappy, 2 zstd
  bool InMemory = false;
  bool MetricsEnabled = true;
  int64_t NumStreamWorkers = 8;
  int64_t MemTableSize = 64 << 20;
  int64_t BaseTableSize = 2 << 20;
  int64_t BaseLevelSize = 10 << 20;
  int64_t LevelSizeMultiplier = 10;
  int64_t TableSizeMultiplier = 2;
  int64_t MaxLevels = 7;
  double VLogPercentile = 0.0;
  int64_t ValueThreshold = 1 << 20;
  int64_t NumMemtables = 5;
  int64_t BlockSize = 4096;
  double BloomFalsePositive = 0.01;
  int64_t BlockCacheSize = 256 << 20;  // 0: no block cache
  int64_t IndexCacheSize = 0;          // 0: no index cache
  int64_t NumLevelZeroTables = 5;
  int64_t NumLevelZeroTablesStall = 15;
  int64_t ValueLogFileSize = (int64_t{1} << 30) - 1;
  uint32_t ValueLogMaxEntries = 1000000;
  int64_t NumCompactors = 4;
  bool CompactL0OnClose = false;
  bool LmaxCompaction = false;
  int64_t ZSTDCompressionLevel = 1;
  bool VerifyValueChecksum = false;
  // Master key of the key registry: empty (no encryption), 16, 24 or 32
  // bytes. Never printed.
  std::vector<uint8_t> EncryptionKey;
  std::chrono::nanoseconds EncryptionKeyRotationDuration = std::chrono::hours(24 * 10);
  bool BypassLockGuard = false;
  int64_t ChecksumVerificationMode = 0;  // 0 none, 1 on table open, 2 on block read, 3 both
  bool DetectConflicts = true;
  int64_t NamespaceOffset = -1;  // negative: namespace banning off
  uint16_t ExternalMagicVersion = 0;

  // Derived by checkAndSetOptions.
  int64_t maxBatchCount = 0;
  int64_t maxBatchSize = 0;
  double maxValueThreshold = 0;

  // Forward to Logger when one is set.
  template <class... Args>
  void Debugf(fmt::format_string<Args...> format, Args&&... args) const {
    if (Logger) Logger->Debugf(formatText(format), fmt::make_format_args(args...));
  }
  template <class... Args>
  void Errorf(fmt::format_string<Args...> format, Args&&... args) const {
    if (Logger) Logger->Errorf(formatText(format), fmt::make_format_args(args...));
  }
  template <class... Args>
  void Infof(fmt::format_string<Args...> format, Args&&... args) const {
    if (Logger) Logger->Infof(formatText(format), fmt::make_format_args(args...));
  }
  template <class... Args>
  void Warningf(fmt::format_string<Args...> format, Args&&... args) const {
    if (Logger) Logger->Warningf(formatText(format), fmt::make_format_args(args...));
  }

  Options WithDir(std::string val) const;
  Options WithValueDir(std::string val) const;
  Options WithSyncWrites(bool val) const;
  Options WithNumVersionsToKeep(int64_t val) const;
  Options WithReadOnly(bool val) const;
  Options WithLogger(std::shared_ptr<qebdb::Logger> val) const;
  // A defaultLog at `level` in place of the logger.
  Options WithLoggingLevel(loggingLevel level) const;
  Options WithCompression(uint32_t val) const;
  Options WithInMemory(bool val) const;
  Options WithMetricsEnabled(bool val) const;
  Options WithNumStreamWorkers(int64_t val) const;
  Options WithMemTableSize(int64_t val) const;
  Options WithBaseTableSize(int64_t val) const;
  Options WithBaseLevelSize(int64_t val) const;
  Options WithLevelSizeMultiplier(int64_t val) const;
  Options WithTableSizeMultiplier(int64_t val) const;
  Options WithMaxLevels(int64_t val) const;
  Options WithVLogPercentile(double val) const;
  Options WithValueThreshold(int64_t val) const;
  Options WithNumMemtables(int64_t val) const;
  Options WithBlockSize(int64_t val) const;
  Options WithBloomFalsePositive(double val) const;
  Options WithBlockCacheSize(int64_t val) const;
  Options WithIndexCacheSize(int64_t val) const;
  Options WithNumLevelZeroTables(int64_t val) const;
  Options WithNumLevelZeroTablesStall(int64_t val) const;
  Options WithValueLogFileSize(int64_t val) const;
  Options WithValueLogMaxEntries(uint32_t val) const;
  Options WithNumCompactors(int64_t val) const;
  Options WithCompactL0OnClose(bool val) const;
  Options WithLmaxCompaction(bool val) const;
  Options WithZSTDCompressionLevel(int64_t val) const;
  Options WithVerifyValueChecksum(bool val) const;
  Options WithEncryptionKey(std::vector<uint8_t> val) const;
  Options WithEncryptionKeyRotationDuration(std::chrono::nanoseconds val) const;
  Options WithBypassLockGuard(bool val) const;
  Options WithChecksumVerificationMode(int64_t val) const;
  Options WithDetectConflicts(bool val) const;
  Options WithNamespaceOffset(int64_t val) const;
  Options WithExternalMagicVersion(uint16_t val) const;
};

// Every field at its default, Dir and ValueDir set to path, and a
// defaultLog at INFO on standard error.
Options DefaultOptions(std::string path);

// Memtable sizes the arena and log offsets allow: an arena must hold an
// empty skiplist (107 bytes), and a memtable log is mapped at twice the
// memtable size with 32-bit offsets.
inline constexpr int64_t minMemTableSize = 94;
inline constexpr int64_t maxMemTableSize = (int64_t{1} << 31) - 1;

// Validates opt in place and fills maxBatchSize, maxBatchCount and
// maxValueThreshold; the first failed rule's error.
Result<void> checkAndSetOptions(Options& opt);

// Bytes of a memtable's arena: the memtable size plus room for one full
// write batch, nodes included. Needs the derived fields.
int64_t arenaSize(const Options& opt);

}  // namespace kiv::qebdb

// Prints the record with its field names. The encryption key shows only its
// length.
template <>
struct fmt::formatter<kiv::qebdb::Options> : fmt::formatter<std::string_view> {
  auto format(const kiv::qebdb::Options& opt, fmt::format_context& ctx) const -> decltype(ctx.out());
};

#endif  // KIV_QEBDB_OPTIONS_H_
