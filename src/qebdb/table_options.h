// The table options of every table the store writes or opens, derived from
// the store's options and its key registry. Caches carries what the handle
// lends each table: its block cache, index cache and allocator pool.
#ifndef KIV_QEBDB_TABLE_OPTIONS_H_
#define KIV_QEBDB_TABLE_OPTIONS_H_

#include <cstdint>
#include <utility>

#include "qebdb/key_registry.h"
#include "qebdb/options.h"
#include "qebdb/y/fail.h"

namespace kiv::qebdb {

template <class Caches>
struct TableOptionsInput {
  bool ReadOnly = false;
  bool MetricsEnabled = false;
  uint64_t TableSize = 0;
  int64_t ChkMode = 0;
  int64_t BlockSize = 0;
  DataKeyRef DataKey;  // none: a plain table
  uint32_t Compression = 0;
  Caches caches{};
  int64_t ZSTDCompressionLevel = 0;
  double BloomFalsePositive = 0;
};

// Asks the registry for its newest data key on every call, so that a
// rotation takes effect with the next table. A registry that cannot give
// one is an invariant failure.
template <class Caches>
TableOptionsInput<Caches> buildTableOptions(const Options& opt, KeyRegistry& registry, Caches caches) {
  TableOptionsInput<Caches> t;
  t.ReadOnly = opt.ReadOnly;
  t.MetricsEnabled = opt.MetricsEnabled;
  t.TableSize = static_cast<uint64_t>(opt.BaseTableSize);
  t.ChkMode = opt.ChecksumVerificationMode;
  t.BlockSize = opt.BlockSize;
  t.DataKey = y::Check2(registry.LatestDataKey());
  t.Compression = opt.Compression;
  t.caches = std::move(caches);
  t.ZSTDCompressionLevel = opt.ZSTDCompressionLevel;
  t.BloomFalsePositive = opt.BloomFalsePositive;
  return t;
}

}  // namespace kiv::qebdb

#endif  // KIV_QEBDB_TABLE_OPTIONS_H_
