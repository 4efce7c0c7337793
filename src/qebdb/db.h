// DB: an open store. Open turns validated options into a running handle on
// a directory (or in memory): it locks the directories, opens the MANIFEST
// and the key registry, replays the memtable logs, opens the levels and
// the value log, seeds the timestamp oracle and starts the background
// tasks. Close stops them in order, flushes the last memtable and lets the
// files and locks go.
//
// Every write goes through one queue, in commit order. The writing is done
// by the writers themselves: whichever waiting writer finds no write in
// progress takes the role, writes the queued requests as one batch (large
// values into the value log, every entry into the active memtable and its
// log), hands the batch to the change feed, answers the writers and hands
// the role to the next waiting one. A flusher turns full memtables into
// level-0 tables.
//
// Lock order: the oracle's writeChLock before its mutex, and before the
// write queue's; lock_ (the memtable list) is held only while the list is
// copied or changed.
#ifndef KIV_QEBDB_DB_H_
#define KIV_QEBDB_DB_H_

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "errors/error.h"
#include "qebdb/dir_lock.h"
#include "qebdb/entry.h"
#include "qebdb/key_registry.h"
#include "qebdb/keyrange.h"
#include "qebdb/levels.h"
#include "qebdb/manifest.h"
#include "qebdb/memtable.h"
#include "qebdb/options.h"
#include "qebdb/oracle.h"
#include "qebdb/pb/kv.h"
#include "qebdb/pb/match.h"
#include "qebdb/publisher.h"
#include "qebdb/request.h"
#include "qebdb/sync/chan.h"
#include "qebdb/sync/closer.h"
#include "qebdb/sync/context.h"
#include "qebdb/table/builder.h"
#include "qebdb/table_options.h"
#include "qebdb/task_pool.h"
#include "qebdb/threshold.h"
#include "qebdb/txn.h"
#include "qebdb/value_log.h"
#include "qebdb/value_record.h"
#include "qebdb/y/iterator.h"
#include "qebdb/y/metrics.h"

namespace kiv::qebdb {

// The reserved prefix of keys naming banned namespaces: the prefix and the
// namespace as 8 bytes, big-endian.
inline constexpr std::string_view bannedNsKey = "!vedada!banned";

// Banned namespaces.
class lockedKeys {
 public:
  void add(uint64_t ns);
  bool has(uint64_t ns) const;

 private:
  mutable std::shared_mutex mu_;
  std::unordered_set<uint64_t> keys_;
};

// Called with each delivery of the change feed (valid during the call); an
// error ends the subscription.
using SubscribeCallback = std::function<Result<void>(const pb::KVList&)>;

class DB;
class KVLoader;
class Stream;
// Validates its own copy of opt and opens the store; on failure nothing
// stays open or locked.
Result<std::unique_ptr<DB>> Open(Options opt);

// Which versions a flush may leave out: those no reader can see any more.
struct flushedVersions {
  uint64_t discardTs = 0;  // DB::discardAtOrBelow
  int64_t numVersionsToKeep = 1;
};

// A builder filled with the entries of iter (closed afterwards), for a
// level-0 table. As a compaction would, it leaves out the versions of a key
// below the one at or under keep.discardTs that ends the key's history: its
// numVersionsToKeep-th such version, one that discards earlier versions, or
// a deletion or expiry (which stays: older versions may lie below). The
// value-log bytes of what it leaves out are added to *discarded by file.
std::unique_ptr<table::Builder> buildL0Table(y::Iterator& iter, const table::Options& topts,
                                             const flushedVersions& keep, std::map<uint32_t, int64_t>& discarded);

class DB {
 public:
  // Closes the store unless closed.
  ~DB();
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;

  // Runs the close sequence once; later calls return no error and do
  // nothing (a call during the first waits for it), also after a failed
  // first. Memtables it could not flush fail it with ErrUnflushedMemtables:
  // their logs keep the data for the next read-write open.
  Result<void> Close();
  // Closing has begun.
  bool IsClosed() const { return isClosed_.load(std::memory_order_acquire) == 1; }

  // An update transaction on a read-only store is a read transaction.
  std::unique_ptr<Txn> NewTransaction(bool update);
  // fn in a read transaction, discarded after; ErrDBClosed once closing.
  Result<void> View(const std::function<Result<void>(Txn&)>& fn);
  // fn in an update transaction, committed when fn succeeds.
  Result<void> Update(const std::function<Result<void>(Txn&)>& fn);

  // Delivers every entry written after registration whose key (with its
  // version suffix) matches one of matches, as lists of records in write
  // order (publishedRecord): until ctx ends (its error), the callback fails
  // (its error) or the store closes (no error, after one last delivery of
  // what was queued). registered, when given, runs once the subscription is
  // in place and before any delivery: no write that begins after it is
  // missed. A failure before that is returned without calling it.
  Result<void> Subscribe(const sync::Context& ctx, SubscribeCallback callback, std::span<const pb::Match> matches,
                         std::function<void()> registered = nullptr);

  // Writes what the memtables hold into level-0 tables: the active
  // memtable is put in the flush queue (between two writes) and the call
  // returns once it and every memtable queued before it are written out;
  // memtables that writes beside the call fill later are not waited for.
  // Nothing on a read-only store; ErrDBClosed once closing has begun.
  Result<void> Flush();

  // The highest version in the store; 0 when empty.
  uint64_t MaxVersion();
  // Keeps compaction and garbage collection from dropping any version or
  // deletion marker newer than ts until the next hold or the release (for
  // a replica that reads changes by version). Apart from SetDiscardTs, so
  // that neither undoes the other: the lower of the two applies.
  void HoldDiscardAtOrBelow(uint64_t ts) { orc_->holdDiscardAtOrBelow(ts); }
  void ReleaseDiscardHold() { orc_->releaseDiscardHold(); }
  // (LSM bytes, value-log bytes) as last counted; (0, 0) in memory or with
  // metrics off.
  std::pair<int64_t, int64_t> Size();
  // One line per level and "Level Done".
  std::string LevelsToString();

  // Compacts until every table is in one level (below level 0), with up to
  // workers compactions of a level at once. The compactors pause meanwhile.
  Result<void> Flatten(int workers);
  // Compacts the tables that hold user keys in [start, limit] (an empty
  // end is open) down to the lowest level that holds data, and rewrites
  // those of the last level, so that what no reader can see is dropped.
  // The memtables are not flushed first. The compactors pause meanwhile.
  Result<void> CompactRange(std::span<const uint8_t> start, std::span<const uint8_t> limit);
  // Versions above ts are kept for readers to come: compaction drops an old
  // version only when it is at or below both ts and every running read.
  // Unset, the running reads alone decide.
  void SetDiscardTs(uint64_t ts) { discardTs_.store(ts, std::memory_order_release); }
  // The version at or below which compaction may drop what readers no
  // longer see.
  uint64_t discardAtOrBelow() const;
  // Collects one value-log file: of the sealed files whose recorded
  // garbage is at least discardRatio (strictly between 0 and 1) of their
  // size, the one with the most. ErrNoRewrite when no file qualifies, ErrRejected while
  // another collection runs or once closing has begun; refused in memory
  // and read-only.
  Result<void> RunValueLogGC(double discardRatio);
  const Options& Opts() const { return opt_; }

  // Parallel export, backup and load (stream.h, backup.h, kv_loader.h).

  // A stream over this store with NumStreamWorkers producers.
  std::unique_ptr<Stream> NewStream();
  // About numRanges key ranges of similar size covering every key, from
  // the table layout and memtable samples; bounds are internal keys, the
  // first starts and the last ends open.
  std::vector<keyRange> Ranges(std::span<const uint8_t> prefix, int numRanges);
  // (on-disk, uncompressed) bytes of the tables whose bounds both start
  // with prefix.
  std::pair<uint64_t, uint64_t> EstimateSize(std::span<const uint8_t> prefix);
  // Writes every version newer than since as a backup stream through
  // write; the newest version written (0 for none).
  Result<uint64_t> Backup(const std::function<Result<void>(std::span<const uint8_t>)>& write, uint64_t since);
  // Reads a backup stream (read returns the bytes read, 0 at the end) into
  // the store with at most maxPendingWrites batches in flight, and moves
  // the commit timestamps past the versions loaded. Expects no concurrent
  // transactions.
  Result<void> Load(const std::function<Result<size_t>(std::span<uint8_t>)>& read, int maxPendingWrites);
  std::unique_ptr<KVLoader> NewKVLoader(int maxPendingWrites);

  // Internal to the store.

  // Queues a write request of the entries (versioned keys); refused with
  // ErrBlockedWrites once closing has begun and with ErrTxnTooBig beyond
  // the batch limits. Waits while the queue is full. The caller must then
  // wait for it with waitForWrite: the write may fall to it. A
  // transaction's commit timestamp is marked done by the writer, with the
  // write's outcome (on a refusal the caller marks it).
  Result<request*> sendToWriteCh(std::vector<Entry> entries, uint64_t commitTs = 0);
  // sendToWriteCh in two steps, for a commit that makes its request before
  // it takes the commit lock: a request of the entries, sized; then its
  // checks and its place in the queue (a refused request is released).
  request* newWriteRequest(std::vector<Entry> entries);
  Result<void> sendRequest(request* req);
  // Waits until the queued request is written, writing the queue itself
  // when the writer's role falls to it; drops the caller's reference and
  // returns the outcome.
  Result<void> waitForWrite(request* r);
  Result<void> batchSet(std::vector<Entry> entries);
  // Calls cb from another task with the outcome; a refusal is returned at
  // once and cb is not called.
  Result<void> batchSetAsync(std::vector<Entry> entries, std::function<void(Result<void>)> cb);
  // The writer's work on one batch: large values to the value log, every
  // request's entries to the memtable, the written ones to the change
  // feed; then every request is answered. A request that fails fails with
  // every one after it; those before it were written and are answered so.
  Result<void> writeRequests(std::vector<request*>& reqs);
  // The newest version of the internal key at or below its version:
  // memtables, then levels. All zero when none.
  Result<valueRecord> get(std::span<const uint8_t> key);
  Result<void> isBanned(std::span<const uint8_t> key) const;
  int64_t valueThreshold() const { return threshold_->valueThreshold(); }
  // The threshold that new entries are sized and written with: in memory
  // no value is ever large, so each counts at its full length.
  int64_t entryThreshold() const {
    return opt_.InMemory ? std::numeric_limits<int64_t>::max() : valueThreshold();
  }
  // A read-only transaction at readTs, which a running transaction must
  // already hold on the read watermark (so that it cannot be discarded).
  std::unique_ptr<Txn> newTransactionAt(uint64_t readTs);

  // The memtables to read, active first then immutable newest first, each
  // with a reference the release drops.
  struct memTables {
    std::vector<memTablePtr> tables;
    void release();
  };
  memTables getMemTables();

  oracle& orc() { return *orc_; }
  valueLog& vlog() { return vlog_; }
  levelsController* lc() { return lc_.get(); }
  taskPool& prefetcher() { return prefetcher_; }
  const Options& opt() const { return opt_; }

 private:
  friend Result<std::unique_ptr<DB>> Open(Options opt);
  friend class Txn;

  struct closers {
    sync::Closer updateSize, memtable, valueGC, pub, cacheHealth;
  };

  explicit DB(Options opt);

  // Open's steps from the handle on; cleanup runs when they fail.
  Result<void> open(const Manifest& mf);
  void cleanup();
  Result<void> close();
  void startTask(sync::Closer& c, std::function<void()> fn);
  // Releases the memtables left in imm_, keeping their logs; how many.
  size_t releaseUnflushed();

  // The write pipeline.
  // Queues r in commit order, giving it the writer's role when no write is
  // in progress; refused once closing has begun.
  Result<void> enqueueWrite(request* r);
  // The writer's turn: writes a batch from the front of the queue (the
  // caller's request first), then hands the role on.
  void leadWrites();
  // At close: refuses new requests and waits until every one accepted is
  // written.
  void drainWrites();
  // The writer's role for work between two writes: taken once no write is
  // in progress, then handed to the queue's first request.
  void takeWriterRole();
  void gatherForSync();
  void handWriterRoleOn();
  // Writes r's records to the active memtable's log (entries into the
  // memtable are put by insertBatch).
  Result<void> writeToLSM(request& r);
  // What the memtable gets for r's entries: the value, or the value
  // pointer of a large one.
  void memtablePuts(request& r, std::vector<std::pair<std::span<const uint8_t>, y::ValueStruct>>& puts) const;
  // Puts the entries of the logged requests into mt.
  void insertBatch(std::span<request* const> reqs, memTable& mt);
  Result<void> ensureRoomForWrite();
  void flushMemtable(sync::Closer& c);
  // Flushes mt, retrying failures; once closing, false when it cannot be
  // flushed: level 0 stays full with no compactor to free it, or the flush
  // keeps failing.
  bool flushOrGiveUp(const memTablePtr& mt);
  // Waits while level 0 is at its stall count and compactors run that can
  // shrink it; false when none can.
  bool waitForLevel0Room();
  bool level0Full();
  bool compactorsCanFreeLevel0();
  // The close sequence began (rather than a failed open's clean-up): the
  // flusher then flushes all it can before it stops.
  bool closeFlushes() const { return closeFlushes_.load(std::memory_order_acquire); }
  Result<void> handleMemTableFlush(const memTablePtr& mt);

  // Compaction (db_compact.cc).
  // Starts NumCompactors compactors unless read-only, closing or running.
  void startCompactors();
  // Stops the running compactors and waits for them.
  void stopCompactors();
  // Runs fn with the compactors paused and no other Flatten or
  // CompactRange at work.
  Result<void> withCompactorsPaused(const std::function<Result<void>()>& fn);

  // Reads and monitors.
  Result<void> initBannedNamespaces();
  void calculateSize();
  void updateSize(sync::Closer& c);
  void monitorCache(sync::Closer& c);

  Options opt_;
  mutable std::shared_mutex lock_;  // over mt_, imm_ and mtErr_
  memTablePtr mt_;                  // none when read-only, or after a failed rotation
  std::vector<memTablePtr> imm_;    // oldest first
  std::optional<Error> mtErr_;      // why there is no active memtable
  uint32_t nextMemFid_ = 0;

  std::unique_ptr<directoryLockGuard> dirLockGuard_, valueDirGuard_;
  std::unique_ptr<manifestFile> manifest_;
  std::unique_ptr<KeyRegistry> registry_;
  std::unique_ptr<levelsController> lc_;
  valueLog vlog_;
  tableCaches caches_;
  std::unique_ptr<oracle> orc_;
  lockedKeys bannedNamespaces_;
  std::unique_ptr<vlogThreshold> threshold_;
  bool thresholdRunning_ = false;
  publisher pub_;
  closers closers_;

  // What the writer reuses from batch to batch.
  struct writerScratch {
    std::vector<std::pair<std::span<const uint8_t>, y::ValueStruct>> puts;
    std::vector<memTablePtr> touched;
    std::vector<uint64_t> commits;
  };
  // The write queue: requests not yet taken by a writer, in commit order.
  // Whenever it holds any, the writer's role is held or has been handed to
  // the owner of the first.
  struct writeQueue {
    static constexpr size_t capacity = 1000;
    std::mutex mu;
    std::condition_variable changed;  // room made, or the queue drained
    request* ring[capacity] = {};
    size_t head = 0, count = 0;
    bool writing = false;  // the writer's role is held or handed over
    bool closed = false;   // closing: nothing more is accepted
    int waitingForRoom = 0;
    int waitingForRole = 0;  // calls that take the role outside the queue (Flush)
    // The writer's batch and buffers; the role holder's alone.
    std::vector<request*> batch;
    writerScratch scratch;
    // The inserts of the batch being put into the memtable, left to do.
    std::atomic<int32_t> insertsLeft{0};
    // Of the last synced batch: its requests, the requests queued behind
    // it when it was answered, and how long its sync took.
    size_t lastBatch = 0;
    size_t queuedBehind = 0;
    int64_t lastSyncNs = 0;
  };
  writeQueue writes_;
  y::MetricSlot pendingWrites_;  // "vedada_write_pending_num_memtable" for Dir
  sync::Chan<memTablePtr> flushChan_;
  std::atomic<int32_t> blockWrites_{0};
  std::atomic<int32_t> isClosed_{0};
  std::atomic<bool> closeFlushes_{false};
  bool flusherRunning_ = false;
  // Set once a flush gave up because the store is closing: later memtables
  // keep their logs too, so that none is flushed after an older one left
  // unflushed.
  bool flushGaveUp_ = false;

  bool opened_ = false;  // Open returned the handle
  std::once_flag closeOnce_;
  std::mutex tasksMu_;
  std::vector<std::thread> tasks_;
  taskPool prefetcher_;

  std::mutex compactorsMu_;                 // over compactors_
  std::unique_ptr<sync::Closer> compactors_;  // the running compactors; none when stopped
  std::mutex manualCompactMu_;              // held by Flatten and CompactRange
  std::atomic<uint64_t> discardTs_{UINT64_MAX};
  // Set once the value log has opened its discard statistics, which
  // compaction reports to.
  std::atomic<bool> vlogOpen_{false};
};

}  // namespace kiv::qebdb

#endif  // KIV_QEBDB_DB_H_
