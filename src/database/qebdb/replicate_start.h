// Replication start-up: the store adapter's two hooks (a physical hydrate
// of an empty directory before the store opens, the automatic start after
// it) and StartReplicator, which builds the configuration from the
// environment, makes the replicator, restores on boot and starts the loop.
// A node with no REPLICATE_S3_ENDPOINT behaves as if none of it existed.
#ifndef KIV_DATABASE_QEBDB_REPLICATE_START_H_
#define KIV_DATABASE_QEBDB_REPLICATE_START_H_

#include <chrono>
#include <memory>
#include <shared_mutex>
#include <string>

#include "database/qebdb/replica_store.h"
#include "database/qebdb/replicate_env.h"
#include "database/qebdb/replicator.h"
#include "errors/error.h"

namespace kiv::database::qebdb {

// The replication state of one store handle. The handle's operations hold
// closeMu for reading while they use the store, its Close holds it for
// writing, sets `closed`, calls stopReplicatorLocked and then closes the
// store.
struct ReplicationSlot {
  std::shared_mutex closeMu;
  bool closed = false;
  bool replStarted = false;  // the start-up has begun; it never runs again
  std::unique_ptr<vfsReplicator> repl;
};

// How a failed restore on boot (the physical hydrate included) is tried
// again before the node goes on without it: attempts in all, and the first
// pause, doubled after each. An internal knob: tests shorten it.
struct restoreRetry {
  int attempts = 6;
  std::chrono::milliseconds firstPause{500};
};
extern restoreRetry restoreRetryPolicy;

// Starts replication for the store of `slot` as the environment says; at
// most once per slot, a later call (also after a failed one) does nothing.
//
// A restore on boot that fails, after the retries, leaves the node running
// without it: the store may then take writes that the bucket never saw, so
// the replicator uploads nothing over a bucket that holds history (see
// vfsReplicator::keepUnrestored), and the store's directory keeps a restore
// marker saying so for every later start. Without the marker, a restore
// that a crash interrupted is run again.
// A slot whose handle closed before or while this ran fails with ErrClosed
// and leaves no replicator running. The store stays in use (restore
// included) only while closeMu is held for reading, so Close waits for it.
Result<void> StartReplicator(ReplicationSlot& slot, ReplicaStore& store, Context ctx,
                             const Env& env = processEnv());

// With closeMu held for writing: stops a published replicator and waits
// for its running step.
void stopReplicatorLocked(ReplicationSlot& slot);

// After the open: StartReplicator when REPLICATE_AUTO_ON_OPEN and
// REPLICATE_S3_ENDPOINT are set; a failure is logged, never returned.
void maybeAutoReplicate(ReplicationSlot& slot, ReplicaStore& store, const Env& env = processEnv());

// Before the open: fills an empty (or missing) store directory from the
// newest physical snapshot when physical replication with restore on boot
// is configured. Never fails the open; every failure is logged.
void maybeHydratePhysicalSnapshot(const std::string& dir, const Env& env = processEnv());

}  // namespace kiv::database::qebdb

#endif  // KIV_DATABASE_QEBDB_REPLICATE_START_H_
