/*
 * Fills the options of a single table from the store's options, the shared caches and a data key.
 * openTableOptions does the whole mapping and cannot fail; buildTableOptions first gets the newest
 * key from the registry and then goes through it, so both kinds of table get the same fields.
 */
#include "qebdb/table_options.h"

#include <utility>

namespace kiv::qebdb {

table::Options openTableOptions(const Options& opt, const tableCaches& caches, DataKeyRef dataKey,
                                options::CompressionType compression) {
  table::Options t;
  t.ReadOnly = opt.ReadOnly;
  t.MetricsEnabled = opt.MetricsEnabled;
  t.TableSize = static_cast<uint64_t>(opt.BaseTableSize);
  t.ChkMode = static_cast<options::ChecksumVerificationMode>(opt.ChecksumVerificationMode);
  t.BloomFalsePositive = opt.BloomFalsePositive;
  t.BlockSize = static_cast<int>(opt.BlockSize);
  t.DataKey = std::move(dataKey);
  t.Compression = compression;
  t.BlockCache = caches.blockCache;
  t.IndexCache = caches.indexCache;
  t.AllocPool = caches.allocPool;
  t.ZSTDCompressionLevel = static_cast<int>(opt.ZSTDCompressionLevel);
  return t;
}

Result<table::Options> buildTableOptions(const Options& opt, KeyRegistry& registry, const tableCaches& caches) {
  auto dk = registry.LatestDataKey();
  // Without a key no options are made, and the registry's error goes to the caller unchanged.
  if (!dk) return Fail(dk.error());
  return openTableOptions(opt, caches, std::move(*dk), static_cast<options::CompressionType>(opt.Compression));
}

}  // namespace kiv::qebdb
