// The timestamp oracle: hands out read and commit timestamps, detects
// conflicts between update transactions, and keeps the two marks that tie
// them together. A reader waits until every commit at or below its read
// timestamp has been written (txnMark); compaction may drop versions that no
// read still running can see (readMark).
//
// Lock order: writeChLock before mu.
#ifndef KIV_QEBDB_ORACLE_H_
#define KIV_QEBDB_ORACLE_H_

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_set>
#include <utility>
#include <vector>

#include "qebdb/options.h"
#include "qebdb/sync/closer.h"
#include "qebdb/sync/short_mutex.h"
#include "qebdb/y/read_mark.h"
#include "qebdb/y/watermark.h"

namespace kiv::qebdb {

class Txn;

// A 64-bit fingerprint of a user key for conflict detection, fixed within
// the process. Equal fingerprints count as the same key.
uint64_t keyFingerprint(std::span<const uint8_t> key);

class oracle {
 public:
  // Starts the two watermark tasks.
  explicit oracle(const Options& opt);
  ~oracle();
  oracle(const oracle&) = delete;
  oracle& operator=(const oracle&) = delete;

  // nextTxnTs - 1, begun on readMark, once every commit at or below it has
  // been written.
  y::ReadMark::Read readTs();
  // readTs in two steps: the timestamp, begun on readMark; then, before
  // anything is read at it, the wait for every commit at or below it. A
  // transaction that never reads (a blind write) never needs the wait.
  y::ReadMark::Read beginReadTs();
  void waitForCommits(uint64_t ts);
  void incrementNextTs();
  // The commit timestamp for txn, or a conflict (then nothing changes).
  std::pair<uint64_t, bool> newCommitTs(Txn& txn);
  void doneCommit(uint64_t ts) { txnMark.Done(ts); }
  // The same for the commits of a written batch, at once.
  void doneCommits(std::span<const uint64_t> ts) { txnMark.DoneMany(ts); }
  // Marks txn's read timestamp done, once per transaction.
  void doneRead(Txn& txn);
  // Versions at or below this are seen by no running reader: compaction
  // may drop those it does not need to keep. Never above a hold.
  uint64_t discardAtOrBelow() const {
    return std::min(readMark.DoneUntil(), discardHold_.load(std::memory_order_acquire));
  }
  // Keeps discardAtOrBelow at or below ts until the next hold or the
  // release, for a reader of changes by version (a replica) that must still
  // find every version and deletion marker newer than ts.
  void holdDiscardAtOrBelow(uint64_t ts) { discardHold_.store(ts, std::memory_order_release); }
  void releaseDiscardHold() { discardHold_.store(UINT64_MAX, std::memory_order_release); }
  // Stops the watermark tasks; the oracle takes no more marks afterwards.
  void Stop();

  // Used at open (and by loading): the next commit timestamp.
  uint64_t nextTs();
  void setNextTs(uint64_t ts);

  const bool detectConflicts;
  // Held by a commit from its timestamp until its request is queued, so
  // that requests queue in commit-timestamp order.
  sync::shortMutex writeChLock;
  y::WaterMark txnMark{"vedada.TxnTimestamp"};
  y::ReadMark readMark;

 private:
  struct committedTxn {
    uint64_t ts = 0;
    std::shared_ptr<const std::unordered_set<uint64_t>> conflictKeys;
  };

  bool hasConflict(const Txn& txn) const;
  void cleanupCommittedTransactions();

  sync::shortMutex mu_;
  // Changed under mu_; read timestamps are taken from it without mu_, by
  // the read mark, which publishes each read before it loads this.
  std::atomic<uint64_t> nextTxnTs_{0};
  std::vector<committedTxn> committedTxns_;  // under mu_, in commit order
  uint64_t lastCleanupTs_ = 0;           // under mu_
  sync::Closer closer_{1};
  int commitsSinceCleanup_ = 0;  // under mu_
  std::atomic<bool> stopped_{false};
  std::atomic<uint64_t> discardHold_{UINT64_MAX};
};

}  // namespace kiv::qebdb

#endif  // KIV_QEBDB_ORACLE_H_
