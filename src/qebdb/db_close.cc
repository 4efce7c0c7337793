// The close sequence.
#include <chrono>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "qebdb/db.h"
#include "qebdb/errors.h"
#include "qebdb/wrap.h"
#include "qebdb/y/dir.h"
#include "qebdb/y/text.h"

namespace kiv::qebdb {

Result<void> DB::Close() {
  // Only the call that ran the sequence reports its outcome; a concurrent
  // one waits for it, and later ones find nothing to do.
  Result<void> r;
  std::call_once(closeOnce_, [&] { r = close(); });
  return r;
}

size_t DB::releaseUnflushed() {
  std::vector<memTablePtr> left;
  {
    std::unique_lock l(lock_);
    left.swap(imm_);
  }
  // Their logs hold what they did not flush, for the next open to replay.
  for (const memTablePtr& mt : left) mt->releaseKeepingLog();
  return left.size();
}

Result<void> DB::close() {
  opt_.Debugf("Closing database");
  opt_.Infof("Lifetime L0 stalled for: {}\n", y::DurationString(lc_->l0stalls()));

  // The flusher goes on flushing what it can, waiting for the compactors
  // where level 0 is full, rather than give up when it sees the close.
  closeFlushes_.store(true, std::memory_order_release);
  blockWrites_.store(1, std::memory_order_release);
  isClosed_.store(1, std::memory_order_release);
  // The garbage-collection waiter takes the collection token for good,
  // after a running collection ends.
  closers_.valueGC.SignalAndWait();

  // Every request accepted is written, by its writers, before this returns;
  // later ones are refused.
  drainWrites();

  closers_.pub.SignalAndWait();
  closers_.cacheHealth.Signal();

  memTablePtr mt;
  {
    std::unique_lock l(lock_);
    mt = std::move(mt_);
  }
  if (mt) {
    if (!mt->sl->Empty()) {
      opt_.Debugf("Flushing memtable");
      for (;;) {
        std::unique_lock l(lock_);
        memTablePtr send = mt;
        if (flushChan_.TrySend(send)) {
          imm_.push_back(mt);
          opt_.Debugf("pushed to flush chan\n");
          break;
        }
        l.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    } else {
      mt->DecrRef();
    }
  }

  if (flusherRunning_) {
    flushChan_.Close();
    closers_.memtable.SignalAndWait();
    flusherRunning_ = false;
  }
  Result<void> first;
  if (const size_t left = releaseUnflushed(); left > 0 && !opt_.ReadOnly) {
    const std::string kept = opt_.InMemory ? "" : ", their logs keep the data for the next open";
    first = Fail(wrap(Error::Wrap(fmt::format("{} {}{}", left, ErrUnflushedMemtables.text(), kept),
                                  {Error(ErrUnflushedMemtables)}),
                      "DB.Close"));
  }

  // A Flatten or CompactRange at work stops after its current compaction.
  { std::lock_guard manual(manualCompactMu_); }
  stopCompactors();
  if (opt_.CompactL0OnClose) {
    auto r = lc_->doCompact(173, compactionPriority{.level = 0, .score = 1.73, .adjusted = 0, .dropPrefixes = {}, .t = {}});
    if (r) {
      opt_.Debugf("Force compaction on level 0 done");
    } else if (!Is(r.error(), errFillTables)) {
      opt_.Warningf("While forcing compaction on level 0: {}", r.error());
    }
  }

  const auto keep = [&](Result<void> r) {
    if (first && !r) first = Fail(wrap(r.error(), "DB.Close"));
  };
  keep(vlog_.Close());
  opt_.Infof("{}", LevelsToString());
  keep(lc_->close());

  opt_.Debugf("Waiting for closer");
  closers_.updateSize.SignalAndWait();
  orc_->Stop();
  if (caches_.blockCache) caches_.blockCache->Close();
  if (caches_.indexCache) caches_.indexCache->Close();
  if (thresholdRunning_) {
    threshold_->closer.SignalAndWait();
    thresholdRunning_ = false;
  }
  closers_.cacheHealth.Wait();

  if (!opt_.InMemory) {
    // The files are closed and the directories synced while the locks are
    // still held: closing the MANIFEST may still write it.
    if (manifest_) keep(manifest_->close());
    if (registry_) keep(registry_->Close());
    keep(y::syncDir(opt_.Dir));
    keep(y::syncDir(opt_.ValueDir));
    if (dirLockGuard_) {
      keep(dirLockGuard_->release());
      dirLockGuard_.reset();
    }
    if (valueDirGuard_) {
      keep(valueDirGuard_->release());
      valueDirGuard_.reset();
    }
  }
  caches_.allocPool.reset();
  return first;
}

}  // namespace kiv::qebdb
