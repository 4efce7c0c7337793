/*
 * Builds and copies the options record and prints it as one line of text. DefaultOptions gives the
 * starting record. The setters are const and work on a full copy, so calls can be chained and a
 * base record can serve several variants. They check nothing: a bad value or combination stays in
 * the record until checkAndSetOptions sees the final result, so the order of a chain matters only
 * when two calls set the same field. Copies share one Logger object, and they also carry the
 * derived max fields unchanged, so a record altered after validation must be validated again.
 */
#include "qebdb/options.h"

#include <fmt/chrono.h>

namespace kiv::qebdb {

Options DefaultOptions(std::string path) {
  Options opt;
  // The copy into Dir must come before the move into ValueDir, because path may be empty after the
  // move. Both fields then hold the same directory.
  opt.Dir = path;
  opt.ValueDir = std::move(path);
  opt.Logger = defaultLogger(INFO);
  return opt;
}

Options Options::WithLoggingLevel(loggingLevel level) const {
  Options o = *this;
  // Only the logger built here carries the level, so a later WithLogger call drops the level too.
  // A record whose Logger was null gets a logger again.
  o.Logger = defaultLogger(level);
  return o;
}

Options Options::WithDir(std::string val) const {
  Options o = *this;
  // ValueDir keeps its old value. After DefaultOptions("/a").WithDir("/b") the value directory is
  // still "/a".
  o.Dir = std::move(val);
  return o;
}

Options Options::WithValueDir(std::string val) const {
  Options o = *this;
  o.ValueDir = std::move(val);
  return o;
}

Options Options::WithSyncWrites(bool val) const {
  Options o = *this;
  o.SyncWrites = val;
  return o;
}

Options Options::WithNumVersionsToKeep(int64_t val) const {
  Options o = *this;
  o.NumVersionsToKeep = val;
  return o;
}

Options Options::WithReadOnly(bool val) const {
  Options o = *this;
  // With true, checkAndSetOptions also turns CompactL0OnClose off.
  o.ReadOnly = val;
  return o;
}

Options Options::WithLogger(std::shared_ptr<qebdb::Logger> val) const {
  Options o = *this;
  // A null pointer is accepted and silences the record, since the log methods test Logger before
  // they forward.
  o.Logger = std::move(val);
  return o;
}

Options Options::WithCompression(uint32_t val) const {
  Options o = *this;
  o.Compression = val;
  return o;
}

Options Options::WithInMemory(bool val) const {
  Options o = *this;
  // Validation refuses true while Dir or ValueDir is non-empty, so a record made for a path needs
  // both cleared.
  o.InMemory = val;
  return o;
}

Options Options::WithMetricsEnabled(bool val) const {
  Options o = *this;
  o.MetricsEnabled = val;
  return o;
}

Options Options::WithNumStreamWorkers(int64_t val) const {
  Options o = *this;
  o.NumStreamWorkers = val;
  return o;
}

Options Options::WithMemTableSize(int64_t val) const {
  Options o = *this;
  o.MemTableSize = val;
  return o;
}

Options Options::WithBaseTableSize(int64_t val) const {
  Options o = *this;
  o.BaseTableSize = val;
  return o;
}

Options Options::WithBaseLevelSize(int64_t val) const {
  Options o = *this;
  o.BaseLevelSize = val;
  return o;
}

Options Options::WithLevelSizeMultiplier(int64_t val) const {
  Options o = *this;
  o.LevelSizeMultiplier = val;
  return o;
}

Options Options::WithTableSizeMultiplier(int64_t val) const {
  Options o = *this;
  o.TableSizeMultiplier = val;
  return o;
}

Options Options::WithMaxLevels(int64_t val) const {
  Options o = *this;
  o.MaxLevels = val;
  return o;
}

Options Options::WithVLogPercentile(double val) const {
  Options o = *this;
  o.VLogPercentile = val;
  return o;
}

Options Options::WithValueThreshold(int64_t val) const {
  Options o = *this;
  // Validation caps this at 1048576 and also at the batch size derived from MemTableSize, so
  // shrinking the memtable can make an unchanged threshold invalid.
  o.ValueThreshold = val;
  return o;
}

Options Options::WithNumMemtables(int64_t val) const {
  Options o = *this;
  o.NumMemtables = val;
  return o;
}

Options Options::WithBlockSize(int64_t val) const {
  Options o = *this;
  o.BlockSize = val;
  return o;
}

Options Options::WithBloomFalsePositive(double val) const {
  Options o = *this;
  o.BloomFalsePositive = val;
  return o;
}

Options Options::WithBlockCacheSize(int64_t val) const {
  Options o = *this;
  // Zero passes validation only with Compression 0 and an empty EncryptionKey.
  o.BlockCacheSize = val;
  return o;
}

Options Options::WithIndexCacheSize(int64_t val) const {
  Options o = *this;
  o.IndexCacheSize = val;
  return o;
}

Options Options::WithNumLevelZeroTables(int64_t val) const {
  Options o = *this;
  // Must end up below NumLevelZeroTablesStall. Both can be raised in either order, because only
  // the final pair is compared.
  o.NumLevelZeroTables = val;
  return o;
}

Options Options::WithNumLevelZeroTablesStall(int64_t val) const {
  Options o = *this;
  o.NumLevelZeroTablesStall = val;
  return o;
}

Options Options::WithValueLogFileSize(int64_t val) const {
  Options o = *this;
  // Validation accepts 1048576 up to 2147483647, both included.
  o.ValueLogFileSize = val;
  return o;
}

Options Options::WithValueLogMaxEntries(uint32_t val) const {
  Options o = *this;
  o.ValueLogMaxEntries = val;
  return o;
}

Options Options::WithNumCompactors(int64_t val) const {
  Options o = *this;
  // Zero passes validation and so does 2, but 1 is refused.
  o.NumCompactors = val;
  return o;
}

Options Options::WithCompactL0OnClose(bool val) const {
  Options o = *this;
  o.CompactL0OnClose = val;
  return o;
}

Options Options::WithLmaxCompaction(bool val) const {
  Options o = *this;
  o.LmaxCompaction = val;
  return o;
}

Options Options::WithZSTDCompressionLevel(int64_t val) const {
  Options o = *this;
  o.ZSTDCompressionLevel = val;
  return o;
}

Options Options::WithVerifyValueChecksum(bool val) const {
  Options o = *this;
  o.VerifyValueChecksum = val;
  return o;
}

Options Options::WithEncryptionKey(std::vector<uint8_t> val) const {
  Options o = *this;
  // The bytes are moved into this copy, but each further setter in a chain duplicates the key in
  // memory along with the rest of the record.
  o.EncryptionKey = std::move(val);
  return o;
}

Options Options::WithEncryptionKeyRotationDuration(std::chrono::nanoseconds val) const {
  Options o = *this;
  // Coarser chrono units convert implicitly, so std::chrono::hours(24) can be passed directly.
  o.EncryptionKeyRotationDuration = val;
  return o;
}

Options Options::WithBypassLockGuard(bool val) const {
  Options o = *this;
  o.BypassLockGuard = val;
  return o;
}

Options Options::WithChecksumVerificationMode(int64_t val) const {
  Options o = *this;
  o.ChecksumVerificationMode = val;
  return o;
}

Options Options::WithDetectConflicts(bool val) const {
  Options o = *this;
  o.DetectConflicts = val;
  return o;
}

Options Options::WithNamespaceOffset(int64_t val) const {
  Options o = *this;
  o.NamespaceOffset = val;
  return o;
}

Options Options::WithExternalMagicVersion(uint16_t val) const {
  Options o = *this;
  o.ExternalMagicVersion = val;
  return o;
}

}  // namespace kiv::qebdb

// Fields are listed by hand in declaration order, so a new field shows up only once it is added
// here. The rotation period is converted to floating-point seconds, which prints the default ten
// days as 864000s.
auto fmt::formatter<kiv::qebdb::Options>::format(const kiv::qebdb::Options& o, fmt::format_context& ctx) const
    -> decltype(ctx.out()) {
  auto out = ctx.out();
  // format_to returns the position after the written text, so out is reassigned to make the next
  // piece continue there. Doubled braces print one literal brace. Logger is a pointer, so only its
  // presence is printed.
  out = fmt::format_to(out, "{{Dir:{} ValueDir:{} SyncWrites:{} NumVersionsToKeep:{} ReadOnly:{} Logger:{} ", o.Dir,
                       o.ValueDir, o.SyncWrites, o.NumVersionsToKeep, o.ReadOnly, o.Logger ? "set" : "<nil>");
  out = fmt::format_to(out, "Compression:{} InMemory:{} MetricsEnabled:{} NumStreamWorkers:{} MemTableSize:{} ",
                       o.Compression, o.InMemory, o.MetricsEnabled, o.NumStreamWorkers, o.MemTableSize);
  out = fmt::format_to(out, "BaseTableSize:{} BaseLevelSize:{} LevelSizeMultiplier:{} TableSizeMultiplier:{} ",
                       o.BaseTableSize, o.BaseLevelSize, o.LevelSizeMultiplier, o.TableSizeMultiplier);
  out = fmt::format_to(out, "MaxLevels:{} VLogPercentile:{} ValueThreshold:{} NumMemtables:{} BlockSize:{} ",
                       o.MaxLevels, o.VLogPercentile, o.ValueThreshold, o.NumMemtables, o.BlockSize);
  out = fmt::format_to(out, "BloomFalsePositive:{} BlockCacheSize:{} IndexCacheSize:{} NumLevelZeroTables:{} ",
                       o.BloomFalsePositive, o.BlockCacheSize, o.IndexCacheSize, o.NumLevelZeroTables);
  out = fmt::format_to(out, "NumLevelZeroTablesStall:{} ValueLogFileSize:{} ValueLogMaxEntries:{} NumCompactors:{} ",
                       o.NumLevelZeroTablesStall, o.ValueLogFileSize, o.ValueLogMaxEntries, o.NumCompactors);
  out = fmt::format_to(out, "CompactL0OnClose:{} LmaxCompaction:{} ZSTDCompressionLevel:{} VerifyValueChecksum:{} ",
                       o.CompactL0OnClose, o.LmaxCompaction, o.ZSTDCompressionLevel, o.VerifyValueChecksum);
  // The key itself never appears: only whether one is set and its length.
  out = fmt::format_to(out, "EncryptionKey:[redacted, {} bytes] EncryptionKeyRotationDuration:{} ",
                       o.EncryptionKey.size(), std::chrono::duration<double>(o.EncryptionKeyRotationDuration));
  out = fmt::format_to(out, "BypassLockGuard:{} ChecksumVerificationMode:{} DetectConflicts:{} NamespaceOffset:{} ",
                       o.BypassLockGuard, o.ChecksumVerificationMode, o.DetectConflicts, o.NamespaceOffset);
  // The last three braces after the placeholder's opening one are its own close and an escaped
  // pair, which prints the brace that ends the record.
  return fmt::format_to(out, "ExternalMagicVersion:{} maxBatchCount:{} maxBatchSize:{} maxValueThreshold:{}}}",
                        o.ExternalMagicVersion, o.maxBatchCount, o.maxBatchSize, o.maxValueThreshold);
}
