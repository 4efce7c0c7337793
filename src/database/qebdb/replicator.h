// vfsReplicator keeps a copy of one open store in an object store: on two
// tickers it uploads incrementals (everything newer than the last uploaded
// version, or the batches of the store's change feed) and snapshots (a
// full logical backup, or a physical copy of the store's files), and it
// restores a store from the newest snapshot and the newer incrementals.
// Nothing deletes objects.
//
//   auto r = newVFSReplicator(ctx, store, cfg);   // bucket, backend
//   (*r)->Restore(ctx);                            // optional, before the loop
//   (*r)->Arm(ctx); (*r)->StartTask();             // the loop on its own task
//   (*r)->Stop();                                  // waits for the running step
//
// Lock order: mu_ before cdcMu_.
#ifndef KIV_DATABASE_QEBDB_REPLICATOR_H_
#define KIV_DATABASE_QEBDB_REPLICATOR_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "age/age.h"
#include "database/qebdb/replica_store.h"
#include "errors/error.h"
#include "qebdb/pb/kv.h"
#include "vfs/pkg/backend/backend.h"

namespace kiv::database::qebdb {

using Context = vfs::pkg::backend::Context;

// Steps called after Stop.
inline constexpr Sentinel errReplicatorStopped{"replicator stopped"};
// Uploads of a replicator whose restore did not complete (keepUnrestored),
// before it has found the bucket empty.
inline constexpr Sentinel errRestoreIncomplete{"restore did not complete: nothing is uploaded over the bucket's history"};

struct vfsReplicatorConfig {
  std::string Endpoint;   // with its scheme; empty: the client's own resolution
  std::string Bucket;
  std::string Region;
  std::string Path;       // key prefix of this database's objects
  std::string AccessKey;  // static keys, used only to create the bucket
  std::string SecretKey;
  std::shared_ptr<age::Recipient> Recipient;  // uploads are encrypted to it
  std::shared_ptr<age::Identity> Identity;    // decrypts downloads
  bool Compress = false;
  std::chrono::nanoseconds SnapEvery{0};
  std::chrono::nanoseconds IncEvery{0};
  int64_t SnapMinIncs = 0;
  int64_t MaxPending = 0;
  std::string DBPath;
  bool Physical = false;
  bool CDC = false;
  // Internal knobs, never read from the environment; 0 takes the default.
  // The largest object put or got (both ways the same, so that whatever is
  // uploaded can be restored): vfs::pkg::backend::DefaultMaxObjectSize.
  size_t MaxObjectSize = 0;
  // The change-feed bytes held for the next upload: defaultMaxChangeBuffer
  // (never more than one object holds).
  size_t MaxChangeBuffer = 0;
};

// Past this many bytes of change-feed records waiting (an object store that
// is away), the records are dropped and the next incremental comes from the
// store itself.
inline constexpr size_t defaultMaxChangeBuffer = size_t{64} << 20;

struct versionedKey {
  std::string key;
  uint64_t version = 0;
};

// "s3://BUCKET?endpoint=...&region=..." (only the non-empty ones); never
// the static keys.
std::string backendURL(const vfsReplicatorConfig& cfg);

// Creates the bucket; best effort, every outcome is logged.
void ensureReplicationBucket(Context ctx, const vfsReplicatorConfig& cfg);

class vfsReplicator {
 public:
  ~vfsReplicator();
  vfsReplicator(const vfsReplicator&) = delete;
  vfsReplicator& operator=(const vfsReplicator&) = delete;

  // Links the loop's stop to `ctx` and holds the store's discard timestamp
  // at the last uploaded version. Once; later calls do nothing.
  void Arm(Context ctx);
  // Arms (if not yet) and runs the loop on the calling task until `ctx` or
  // Stop ends it. A caller's task must have returned from Start before the
  // replicator is destroyed.
  void Start(Context ctx);
  // Runs the loop on a task of the replicator's own, which Stop waits for.
  // Arm first.
  void StartTask();
  // Ends the loop and the change feed, waits for a running step and for
  // both tasks, ends the discard hold and closes the backend. Afterwards
  // no step touches the store. Idempotent.
  void Stop();

  Result<void> Incremental(Context ctx);
  Result<void> Snapshot(Context ctx);
  // The newest snapshot and every newer incremental into the store. In
  // physical mode the store already holds the snapshot (the hydrate put it
  // there) and incrementals above `physicalBase` apply (default: the
  // store's MaxVersion now; a retry passes the first attempt's, since a
  // failed attempt may have loaded part of an incremental). The version
  // fields change only when the restore completes, so it may be run again.
  Result<void> Restore(Context ctx, std::optional<uint64_t> physicalBase = std::nullopt);

  // Before Arm: the store was not restored from the bucket and may hold
  // writes the bucket never saw. No step uploads (errRestoreIncomplete),
  // and nothing of the store is held from compaction, until the loop has
  // found no object under the prefix; then the directory's restore marker
  // goes and replication starts from version 0. With objects there the
  // loop ends and nothing is ever uploaded.
  void keepUnrestored();
  bool unrestored() const;
  // The loop found history in the bucket and ended.
  bool refusedOverHistory() const { return refused_.load(); }
  // Uploads what the change feed delivered since the last upload.
  Result<void> incrementalCDC(Context ctx);

  // Whether Restore handed anything to the store's Load, so that a failure
  // may have left part of the backup in the store.
  bool restoreLoaded() const;

  std::string incKey(uint64_t version) const;
  std::string snapKey(uint64_t version) const;
  std::string physKey(uint64_t version) const;

  uint64_t sinceVersion() const;
  uint64_t lastSnapVersion() const;
  int64_t incsSinceSnap() const;
  // Change-feed records waiting for an upload, their bytes (as a KVList
  // holds them) and the most bytes that ever waited.
  size_t pendingChanges() const;
  size_t pendingChangeBytes() const;
  size_t peakChangeBytes() const;
  // Whether the change feed is subscribed and delivering.
  bool changeFeedLive() const { return feedLive_.load(); }
  // Whether the change feed's first, logical incremental has succeeded.
  bool caughtUp() const { return catchUpDone_.load(); }

 private:
  friend Result<std::unique_ptr<vfsReplicator>> newVFSReplicator(Context ctx, ReplicaStore& db,
                                                                 vfsReplicatorConfig cfg);
  vfsReplicator(ReplicaStore& db, std::unique_ptr<vfs::pkg::backend::Backend> be,
                const vfsReplicatorConfig& cfg);

  void runLoop();
  // The unrestored loop's wait for an empty bucket; false when the loop
  // must end.
  bool awaitEmptyBucket(Context ctx);
  // Whether any object lies under the prefix.
  Result<bool> bucketHoldsHistory(Context ctx);
  // Subscribes to every change; settles the feed state once registered or ended.
  void runChangeFeed(Context ctx);
  void startChangeFeed(Context ctx);
  Result<void> cdcStep(Context ctx);

  // Callers hold mu_.
  Result<void> backupAndUpload(Context ctx, uint64_t since, bool snapshot);
  Result<void> physicalSnapshot(Context ctx);
  Result<void> downloadAndLoad(Context ctx, const std::string& key);
  Result<std::string> freeKey(Context ctx, const std::string& key);
  void advance(uint64_t version);

  Result<std::string> latestKey(Context ctx, const std::string& prefix);
  Result<std::vector<versionedKey>> listVersioned(Context ctx, const std::string& prefix);
  // The layers around a fresh buffer, for change-feed uploads.
  struct encoded {
    std::vector<uint8_t> blob;
    int64_t payload = 0;
  };
  Result<encoded> encodeBlob(const std::function<Result<void>(database::Writer&)>& producer);
  void putBack(std::vector<pb::KV> records);
  // With cdcMu_ held: drops the waiting records; the next change-feed
  // upload is a logical incremental.
  void dropChangesLocked();

  ReplicaStore& db_;
  const std::string dbPath_;
  std::unique_ptr<vfs::pkg::backend::Backend> be_;
  const std::string prefix_;
  const std::shared_ptr<age::Recipient> recipient_;
  const std::shared_ptr<age::Identity> identity_;
  const bool compress_;
  const bool physical_;
  const std::chrono::nanoseconds snapEvery_;
  const std::chrono::nanoseconds incEvery_;
  const int64_t snapMinIncs_;
  const int64_t maxPending_;
  const bool cdc_;
  const size_t maxObject_;
  const size_t maxChangeBuffer_;

  // One step at a time; guards the fields below it.
  mutable std::mutex mu_;
  uint64_t sinceVersion_ = 0;
  uint64_t lastSnapVersion_ = 0;
  int64_t incsSinceSnap_ = 0;
  std::chrono::system_clock::time_point lastSnapshot_{};
  bool stopped_ = false;
  bool restoreLoaded_ = false;
  bool holding_ = false;
  bool unrestored_ = false;
  std::atomic<bool> refused_{false};

  mutable std::mutex cdcMu_;
  std::deque<pb::KV> cdcBuf_;
  size_t cdcBytes_ = 0;
  size_t cdcPeak_ = 0;
  // Records were dropped: until a logical incremental has run, the feed's
  // deliveries are not kept.
  bool cdcDropped_ = false;

  // Arming, the tasks and the stop; never held during a step.
  std::mutex lifeMu_;
  std::stop_source stop_;
  std::optional<std::stop_callback<std::function<void()>>> parentStop_;
  bool armed_ = false;
  bool closed_ = false;
  std::thread loop_;
  std::thread feed_;

  // The change feed's state, for the loop.
  std::mutex feedMu_;
  std::condition_variable_any feedCv_;
  bool feedSettled_ = false;  // registered, or ended before it could be
  std::atomic<bool> feedLive_{false};
  std::atomic<bool> catchUpDone_{false};
};

Result<std::unique_ptr<vfsReplicator>> newVFSReplicator(Context ctx, ReplicaStore& db,
                                                        vfsReplicatorConfig cfg);

}  // namespace kiv::database::qebdb

#endif  // KIV_DATABASE_QEBDB_REPLICATOR_H_
