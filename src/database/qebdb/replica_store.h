// ReplicaStore: what the replicator needs of the store it copies. The
// store's handle serves it through a small adapter; the tests serve it with
// in-memory and on-disk fakes. Every operation may be called from the
// replicator's loop task and its change-feed task at the same time as the
// store's own writers.
#ifndef KIV_DATABASE_QEBDB_REPLICA_STORE_H_
#define KIV_DATABASE_QEBDB_REPLICA_STORE_H_

#include <cstdint>
#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "database/io.h"
#include "errors/error.h"
#include "qebdb/pb/kv.h"
#include "qebdb/pb/match.h"

namespace kiv::database::qebdb {

namespace pb = ::kiv::qebdb::pb;

// Called with the records of one delivery; they stay valid only during the
// call. An error ends the subscription.
using ChangeCallback = std::function<Result<void>(const pb::KVList&)>;

class ReplicaStore {
 public:
  virtual ~ReplicaStore() = default;

  // The highest version of any entry in the store (deletions included), 0
  // when the store holds nothing. Called once per tick: it must be cheap.
  virtual uint64_t MaxVersion() = 0;

  // Writes every version newer than `since` (every version when 0) to `w`
  // as a backup stream: records of an 8-byte little-endian length followed
  // by a KVList of that length, each list holding at least one KV. A KV is
  // the user key without version suffix, the value (empty for a deletion
  // or an expired version), one byte of user meta, the version, the expiry
  // and one byte of meta in which bitDelete (0x01) marks a deletion. Per
  // key, versions go newest first and end after a deleted or expired
  // version, or after one carrying bitDiscardEarlierVersions, which is
  // followed by a delete marker at its version - 1. Internal keys of the
  // store are never written.
  //
  // Every write committed before the call begins is included (if newer
  // than `since`). Returns the greatest Version written, delete markers
  // included, or 0 when nothing was written. On failure what was written
  // stays in `w` and the error is returned.
  virtual Result<uint64_t> Backup(database::Writer& w, uint64_t since) = 0;

  // Reads a backup stream from `r` to its end and writes every KV into the
  // store at its own version (bitDelete: a deletion), with at most
  // `maxPending` write batches in flight. Loading a record twice leaves the
  // same state as loading it once, and records load correctly in any
  // order. Afterwards MaxVersion is at least the greatest version loaded
  // and later commits get greater versions. A damaged or truncated stream,
  // or a record length beyond what the store accepts, fails with an error
  // (no allocation from an unchecked length); batches written before the
  // failure may stay in the store.
  virtual Result<void> Load(database::Reader& r, int maxPending) = 0;

  // Delivers, in commit order, every entry written after `registered` has
  // been called whose key matches one of `matches` (an empty prefix
  // matches every key), as KVs in the form Backup writes (bitDelete for a
  // deletion, user meta in UserMeta), never the store's internal entries.
  // `registered` is called once, from any task, as soon as the
  // subscription is in place and before any delivery; a write that commits
  // after it returns is never missed. Runs until `ctx` is stopped (then
  // returns promptly, with an error or none), the callback fails (its
  // error is returned) or the store closes (no error). A failure before
  // the subscription is in place is returned without calling `registered`.
  virtual Result<void> Subscribe(std::stop_token ctx, ChangeCallback callback,
                                 std::span<const pb::Match> matches,
                                 std::function<void()> registered) = 0;

  // Holds the store's discard timestamp at or below `version` until the
  // hold is raised again or released: no compaction or garbage collection
  // drops a version, a deletion marker or an expired entry newer than
  // `version`, so that Backup(w, version) still writes every change made
  // after it. A later call replaces the hold (the replicator only raises
  // it).
  virtual void HoldDiscardAtOrBelow(uint64_t version) = 0;
  // Ends the hold; compactions go back to the store's own discard rule.
  virtual void ReleaseDiscardHold() = 0;

  // The store's directory (physical snapshots copy its files); empty for a
  // store in memory.
  virtual std::string Dir() const = 0;

  // Whether the store holds no user entry at all.
  virtual Result<bool> IsEmpty() = 0;

  // The ids of the tables a MANIFEST file names (its table set after
  // replaying every change), read from the copy at `manifestPath`. Staging
  // uses it to check that the copy is whole. A file that does not parse
  // fails.
  virtual Result<std::vector<uint64_t>> ManifestTables(const std::string& manifestPath) = 0;
};

}  // namespace kiv::database::qebdb

#endif  // KIV_DATABASE_QEBDB_REPLICA_STORE_H_
