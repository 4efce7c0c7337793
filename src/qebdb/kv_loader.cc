/*
 * Loads key-value pairs with their own versions, in batches written asynchronously. Set checks and
 * queues an entry, send hands the queue over under the throttle's limit, and Finish sends the rest
 * and reports errors; it must be called after the last Set.
 */
#include "qebdb/kv_loader.h"

#include <limits>
#include <utility>

#include "qebdb/backup.h"
#include "qebdb/db.h"
#include "qebdb/errors.h"
#include "qebdb/meta.h"
#include "qebdb/txn.h"
#include "qebdb/y/keys.h"

namespace kiv::qebdb {

// A limit of zero or less becomes 1.
KVLoader::KVLoader(DB* db, int maxPendingWrites) : db_(db), throttle_(maxPendingWrites > 0 ? maxPendingWrites : 1) {}

// Write callbacks hold this, so the throttle is finished first. Entries still queued are not sent.
KVLoader::~KVLoader() { (void)throttle_.Finish(); }

std::unique_ptr<KVLoader> DB::NewKVLoader(int maxPendingWrites) {
  return std::make_unique<KVLoader>(this, maxPendingWrites);
}

Result<void> KVLoader::Check(const pb::KV& kv) const {
  // The checks, in order and with the errors, of a transaction's write.
  if (db_->opt().ReadOnly) return Fail(ErrReadOnlyTxn);
  if (auto r = checkUserWrite(*db_, kv.Key, kv.Value); !r) return r;
  // The next commit timestamp goes past every version loaded.
  if (kv.Version == std::numeric_limits<uint64_t>::max()) {
    return Fail(Errorf("{}: version {} has no successor", ErrCorruptBackup, kv.Version));
  }
  return {};
}

Result<void> KVLoader::Set(pb::KV kv) {
  if (auto r = Check(kv); !r) return r;
  Entry e;
  e.Key = y::KeyWithTs(kv.Key, kv.Version);
  e.Value = std::move(kv.Value);
  e.UserMeta = kv.UserMeta.empty() ? 0 : kv.UserMeta[0];
  e.ExpiresAt = kv.ExpiresAt;
  // The write path sets or clears the value-pointer bit itself; the
  // transaction bits mean something only in a log, beside their commit.
  e.meta = static_cast<uint8_t>((kv.Meta.empty() ? 0 : kv.Meta[0]) & ~(bitTxn | bitFinTxn));
  e.version = kv.Version;

  const int64_t estimate = e.estimateSizeAndSetThreshold(db_->entryThreshold());
  const Options& opt = db_->opt();
  const bool full = static_cast<int64_t>(entries_.size()) >= opt.maxBatchCount - 1 ||
                    entriesSize_ + estimate >= opt.maxBatchSize || totalSize_ >= loaderFlushSize;
  // A single entry over the limits is still queued: there is nothing to send before it.
  if (full && !entries_.empty()) {
    if (auto r = send(); !r) return r;
  }
  entriesSize_ += estimate;
  totalSize_ += estimate + static_cast<int64_t>(e.Value.size());
  entries_.push_back(std::move(e));
  return {};
}

Result<void> KVLoader::send() {
  if (auto r = throttle_.Do(); !r) return r;
  // The queue is emptied even if the hand-over fails, so a failed batch is not sent again.
  std::vector<Entry> batch = std::exchange(entries_, {});
  entriesSize_ = 0;
  totalSize_ = 0;
  auto r = db_->batchSetAsync(std::move(batch), [this](Result<void> err) { throttle_.Done(err); });
  if (!r) {
    // Pairs with the Do above for a refused batch.
    throttle_.Done();
    return r;
  }
  return {};
}

Result<void> KVLoader::Finish() {
  if (!entries_.empty()) {
    // The send error is the one returned, after the throttle is finished.
    if (auto r = send(); !r) {
      (void)throttle_.Finish();
      return r;
    }
  }
  return throttle_.Finish();
}

}  // namespace kiv::qebdb
