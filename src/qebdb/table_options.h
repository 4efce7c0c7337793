// The table options of every table the store writes or opens, derived from
// the store's options. tableCaches carries what the handle lends each
// table: its block cache, index cache and allocator pool.
#ifndef KIV_QEBDB_STORE_TABLE_OPTIONS_H_
#define KIV_QEBDB_STORE_TABLE_OPTIONS_H_

#include <cstdint>
#include <memory>

#include "errors/error.h"
#include "qebdb/alloc/allocator.h"
#include "qebdb/key_registry.h"
#include "qebdb/options.h"
#include "qebdb/options/options.h"
#include "qebdb/table/options.h"

namespace kiv::qebdb {

struct tableCaches {
  std::shared_ptr<table::BlockCache> blockCache;  // none: blocks are not cached
  std::shared_ptr<table::IndexCache> indexCache;  // none: tables keep their own index
  std::shared_ptr<alloc::AllocatorPool> allocPool;
};

// The options of a table about to be written (flush, compaction). Asks the
// registry for its newest data key on every call, so that a rotation takes
// effect with the next table; a rotation that cannot be written is the
// error, for the writer to report.
Result<table::Options> buildTableOptions(const Options& opt, KeyRegistry& registry, const tableCaches& caches);

// The options of an existing table: those of buildTableOptions, with the
// data key and compression its MANIFEST record names. Never touches the
// registry, so opening tables neither rotates nor writes it.
table::Options openTableOptions(const Options& opt, const tableCaches& caches, DataKeyRef dataKey,
                                options::CompressionType compression);

}  // namespace kiv::qebdb

#endif  // KIV_QEBDB_STORE_TABLE_OPTIONS_H_
