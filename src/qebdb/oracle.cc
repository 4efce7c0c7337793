#include "qebdb/oracle.h"

#include <xxhash.h>

#include <algorithm>

#include "qebdb/txn.h"
#include "qebdb/y/fail.h"

namespace kiv::qebdb {

uint64_t keyFingerprint(std::span<const uint8_t> key) { return XXH3_64bits(key.data(), key.size()); }

oracle::oracle(const Options& opt) : detectConflicts(opt.DetectConflicts) {
  txnMark.Init(closer_);
}

oracle::~oracle() { Stop(); }

void oracle::Stop() {
  if (stopped_.exchange(true)) return;
  closer_.SignalAndWait();
}

y::ReadMark::Read oracle::readTs() {
  const y::ReadMark::Read r = beginReadTs();
  waitForCommits(r.ts);
  return r;
}

y::ReadMark::Read oracle::beginReadTs() {
  // A closed store's oracle takes no marks; nothing is being written.
  if (stopped_.load(std::memory_order_acquire)) return {nextTxnTs_.load(std::memory_order_acquire) - 1};
  // No read timestamp is begun below what the mark has passed.
  return readMark.BeginBelow(nextTxnTs_);
}

void oracle::waitForCommits(uint64_t ts) {
  if (stopped_.load(std::memory_order_acquire)) return;
  // Every commit at or below ts is then in the memtables.
  y::Check(txnMark.WaitForMark(sync::Context::Background(), ts));
}

uint64_t oracle::nextTs() {
  std::lock_guard l(mu_);
  return nextTxnTs_.load(std::memory_order_acquire);
}

void oracle::setNextTs(uint64_t ts) {
  std::lock_guard l(mu_);
  nextTxnTs_.store(ts, std::memory_order_release);
}

void oracle::incrementNextTs() {
  std::lock_guard l(mu_);
  nextTxnTs_.fetch_add(1, std::memory_order_acq_rel);
}

bool oracle::hasConflict(const Txn& txn) const {
  if (txn.reads_.empty()) return false;
  for (const committedTxn& c : committedTxns_) {
    // Commits at or below the read timestamp were seen by the reads.
    if (c.ts <= txn.readTs_) continue;
    for (uint64_t ro : txn.reads_) {
      if (c.conflictKeys->contains(ro)) return true;
    }
  }
  return false;
}

void oracle::doneRead(Txn& txn) {
  if (txn.doneRead_) return;
  txn.doneRead_ = true;
  readMark.Done({txn.readTs_, txn.readSlot_});
}

void oracle::cleanupCommittedTransactions() {
  if (!detectConflicts) return;
  // The read mark scans a table of reads: every 16th commit is often
  // enough to keep the list short.
  if (++commitsSinceCleanup_ < 16) return;
  commitsSinceCleanup_ = 0;
  const uint64_t maxReadTs = readMark.DoneUntil();
  y::AssertTrue(maxReadTs >= lastCleanupTs_);
  if (maxReadTs == lastCleanupTs_) return;
  lastCleanupTs_ = maxReadTs;
  std::erase_if(committedTxns_, [&](const committedTxn& c) { return c.ts <= maxReadTs; });
}

std::pair<uint64_t, bool> oracle::newCommitTs(Txn& txn) {
  std::lock_guard l(mu_);
  {
    // Iterators of the transaction may still add reads.
    std::lock_guard r(txn.readsLock_);
    if (hasConflict(txn)) return {0, true};
  }
  doneRead(txn);
  cleanupCommittedTransactions();

  const uint64_t ts = nextTxnTs_.fetch_add(1, std::memory_order_acq_rel);
  txnMark.Begin(ts);
  y::AssertTrue(ts >= lastCleanupTs_);
  if (detectConflicts) committedTxns_.push_back({ts, txn.conflictKeys_});
  return {ts, false};
}

}  // namespace kiv::qebdb
