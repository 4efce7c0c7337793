// The store operations the adapter reaches through one place: backup and
// load streams, range compaction, value-log garbage collection and the
// replication view of the store.
//
// PENDING: the store handle does not carry Backup, Load, CompactRange and
// RunValueLogGC yet, nor is there a ReplicaStore over it. Until it does,
// these are stand-ins (see store_ops.cc); each is replaced by a direct
// call once the store has the operation.
#ifndef KIV_DATABASE_QEBDB_STORE_OPS_H_
#define KIV_DATABASE_QEBDB_STORE_OPS_H_

#include <cstdint>
#include <memory>
#include <span>

#include "database/io.h"
#include "database/qebdb/replica_store.h"
#include "errors/error.h"
#include "qebdb/db.h"

namespace kiv::database::qebdb {

// Fails with this while the store lacks the operation.
inline constexpr Sentinel errNotSupported{"vedadadb: operation not supported by this store"};

// Load's bound on write batches in flight.
inline constexpr int loadMaxPendingWrites = 256;

Result<uint64_t> storeBackup(::kiv::qebdb::DB& db, database::Writer& w, uint64_t since);
Result<void> storeLoad(::kiv::qebdb::DB& db, database::Reader& r);
Result<void> storeCompactRange(::kiv::qebdb::DB& db, std::span<const uint8_t> start, std::span<const uint8_t> limit);
Result<void> storeRunValueLogGC(::kiv::qebdb::DB& db, double discardRatio);
// The store as the replicator sees it; none while there is no such view,
// and then replication is not started.
std::unique_ptr<ReplicaStore> newStoreReplica(::kiv::qebdb::DB& db);

}  // namespace kiv::database::qebdb

#endif  // KIV_DATABASE_QEBDB_STORE_OPS_H_
