#include "database/qebdb/store_ops.h"

namespace kiv::database::qebdb {

// PENDING stand-ins, see the header.

Result<uint64_t> storeBackup(::kiv::qebdb::DB&, database::Writer&, uint64_t) { return Fail(errNotSupported); }

Result<void> storeLoad(::kiv::qebdb::DB&, database::Reader&) { return Fail(errNotSupported); }

// Compaction of a range only reshapes the levels: without it the store
// stays correct, so the stand-in succeeds.
Result<void> storeCompactRange(::kiv::qebdb::DB&, std::span<const uint8_t>, std::span<const uint8_t>) { return {}; }

Result<void> storeRunValueLogGC(::kiv::qebdb::DB&, double) { return Fail(errNotSupported); }

std::unique_ptr<ReplicaStore> newStoreReplica(::kiv::qebdb::DB&) { return nullptr; }

}  // namespace kiv::database::qebdb
