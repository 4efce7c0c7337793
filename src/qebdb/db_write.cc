// The write pipeline: the write queue, its writers and their batches.
#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>

#include "qebdb/db.h"
#include "qebdb/errors.h"
#include "qebdb/meta.h"
#include "qebdb/skl/arena.h"
#include "qebdb/sync/spin_wait.h"
#include "qebdb/wrap.h"
#include "qebdb/y/dir.h"
#include "qebdb/y/fail.h"
#include "qebdb/y/metrics.h"

namespace kiv::qebdb {

namespace {

// A writer takes at most this many requests into one batch.
constexpr size_t maxBatchRequests = 3000;

}  // namespace

request* DB::newWriteRequest(std::vector<Entry> entries) {
  request* req = getRequest();
  req->Entries = std::move(entries);
  const int64_t threshold = entryThreshold();
  for (Entry& e : req->Entries) req->size += e.estimateSizeAndSetThreshold(threshold);
  return req;
}

Result<void> DB::sendRequest(request* req) {
  const auto refuse = [req](const Sentinel& why) -> Result<void> {
    req->DecrRef();
    return Fail(why);
  };
  if (blockWrites_.load(std::memory_order_acquire) == 1) return refuse(ErrBlockedWrites);
  const auto count = static_cast<int64_t>(req->Entries.size());
  y::NumBytesWrittenUserAdd(opt_.MetricsEnabled, req->size);
  if (count >= opt_.maxBatchCount || req->size >= opt_.maxBatchSize) return refuse(ErrTxnTooBig);
  req->Wg.Add(1);
  req->IncrRef();
  if (auto r = enqueueWrite(req); !r) {
    req->Wg.Done();
    req->DecrRef();
    return r;
  }
  y::NumPutsAdd(opt_.MetricsEnabled, count);
  return {};
}

Result<request*> DB::sendToWriteCh(std::vector<Entry> entries, uint64_t commitTs) {
  request* req = newWriteRequest(std::move(entries));
  req->commitTs = commitTs;
  if (auto r = sendRequest(req); !r) return Fail(r.error());
  return req;
}

Result<void> DB::enqueueWrite(request* r) {
  writeQueue& q = writes_;
  std::unique_lock l(q.mu);
  // The check and the enqueue are one step under the queue's lock, which
  // closing takes to set closed: every request accepted is in the queue
  // before the close drains it.
  if (q.closed) return Fail(ErrBlockedWrites);
  if (q.count == writeQueue::capacity) {
    ++q.waitingForRoom;
    q.changed.wait(l, [&] { return q.count < writeQueue::capacity; });
    --q.waitingForRoom;
  }
  q.ring[(q.head + q.count) % writeQueue::capacity] = r;
  ++q.count;
  pendingWrites_.Set(static_cast<int64_t>(q.count));
  if (!q.writing) {
    // No write in progress: the queue was empty, and the new request's own
    // owner writes it.
    q.writing = true;
    r->Wg.Lead();
  }
  return {};
}

Result<void> DB::waitForWrite(request* r) {
  for (;;) {
    switch (r->Wg.WaitForTurn()) {
      case writeWait::Woken::done:
        return r->takeResult();
      case writeWait::Woken::lead:
        leadWrites();
        break;
      case writeWait::Woken::insert:
        // Its own entries, beside the writer and the other owners.
        if (!r->claimed.exchange(true, std::memory_order_acq_rel)) {
          thread_local std::vector<std::pair<std::span<const uint8_t>, y::ValueStruct>> puts;
          memtablePuts(*r, puts);
          r->insertInto->insertAll(puts);
          r->insertsLeft->fetch_sub(1, std::memory_order_release);
        }
        break;
    }
  }
}

void DB::leadWrites() {
  writeQueue& q = writes_;
  std::vector<request*>& batch = q.batch;
  if (opt_.SyncWrites && !opt_.InMemory) gatherForSync();
  {
    std::lock_guard l(q.mu);
    const bool wasFull = q.count == writeQueue::capacity;
    int64_t entries = 0, size = 0;
    while (q.count > 0 && batch.size() < maxBatchRequests) {
      request* r = q.ring[q.head];
      const auto n = static_cast<int64_t>(r->Entries.size());
      // A batch stays within the limits of one request, so that it fits
      // the room a memtable keeps beyond its size.
      if (!batch.empty() && (entries + n >= opt_.maxBatchCount || size + r->size >= opt_.maxBatchSize)) break;
      entries += n;
      size += r->size;
      batch.push_back(r);
      q.head = (q.head + 1) % writeQueue::capacity;
      --q.count;
    }
    pendingWrites_.Set(static_cast<int64_t>(q.count));
    if (wasFull && q.waitingForRoom > 0) q.changed.notify_all();
  }

  if (auto w = writeRequests(batch); !w) opt_.Errorf("writeRequests: {}", w.error());
  batch.clear();

  handWriterRoleOn();
}

// A synced batch costs a sync whatever its size. The owners of the last
// batch were answered just before this one began, and those that commit
// again would queue behind it and wait for one more sync: the writer waits
// a little for them, at most a quarter of the last sync's time (and 1 ms).
// A lone committer never waits.
void DB::gatherForSync() {
  writeQueue& q = writes_;
  if (q.lastBatch < 2) return;
  using clock = std::chrono::steady_clock;
  const auto deadline =
      clock::now() + std::min<clock::duration>(std::chrono::nanoseconds(q.lastSyncNs / 4), std::chrono::milliseconds(1));
  size_t want = 0;
  for (;;) {
    {
      std::lock_guard l(q.mu);
      // The owners of the last batch may be queued already, this writer's
      // among them: they are not counted twice.
      if (want == 0) want = std::min({q.queuedBehind + q.lastBatch, maxBatchRequests, writeQueue::capacity});
      if (q.count >= want || q.closed) return;
    }
    if (clock::now() >= deadline) return;
    std::this_thread::yield();
  }
}

void DB::handWriterRoleOn() {
  writeQueue& q = writes_;
  std::lock_guard l(q.mu);
  if (q.count > 0 && q.waitingForRole == 0) {
    // Only the next writer is woken; the others keep waiting for it (its
    // owner cannot be answered before this lock is released).
    q.ring[q.head]->Wg.Lead();
    return;
  }
  q.writing = false;
  if (q.closed || q.waitingForRole > 0) q.changed.notify_all();
}

void DB::takeWriterRole() {
  writeQueue& q = writes_;
  std::unique_lock l(q.mu);
  ++q.waitingForRole;
  q.changed.wait(l, [&] { return !q.writing; });
  --q.waitingForRole;
  q.writing = true;
}

Result<void> DB::Flush() {
  if (IsClosed()) return Fail(ErrDBClosed);
  if (opt_.ReadOnly) return {};
  takeWriterRole();
  Result<void> r;
  // The newest memtable to wait for. Flushes leave the queue oldest first,
  // so once it has left, so have all before it.
  memTablePtr last;
  for (;;) {
    std::unique_lock l(lock_);
    if (!mt_ || mt_->sl->Empty()) {
      if (!imm_.empty()) last = imm_.back();
      break;
    }
    memTablePtr full = mt_;
    if (!flushChan_.TrySend(full)) {
      // The flusher is behind: wait for room as a write would.
      l.unlock();
      if (IsClosed()) {
        r = Fail(ErrDBClosed);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    imm_.push_back(mt_);
    last = mt_;
    auto next = newMemTable(opt_, registry_.get(), nextMemFid_);
    if (!next) {
      mt_.reset();
      mtErr_ = wrap(next.error(), "cannot create new mem table");
      r = Fail(*mtErr_);
    } else {
      mt_ = std::move(*next);
    }
    break;
  }
  handWriterRoleOn();
  if (!r) return r;
  for (;;) {
    {
      std::shared_lock l(lock_);
      if (!last || std::find(imm_.begin(), imm_.end(), last) == imm_.end()) return {};
    }
    if (IsClosed()) return Fail(ErrDBClosed);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void DB::drainWrites() {
  writeQueue& q = writes_;
  std::unique_lock l(q.mu);
  q.closed = true;
  // Requests waiting for room were accepted: they enter as the queue
  // drains, and are written before it counts as drained.
  q.changed.wait(l, [&] { return q.count == 0 && !q.writing && q.waitingForRoom == 0; });
}

Result<void> DB::batchSet(std::vector<Entry> entries) {
  auto req = sendToWriteCh(std::move(entries));
  if (!req) return Fail(req.error());
  return waitForWrite(*req);
}

Result<void> DB::batchSetAsync(std::vector<Entry> entries, std::function<void(Result<void>)> cb) {
  auto req = sendToWriteCh(std::move(entries));
  if (!req) return Fail(req.error());
  request* r = *req;
  std::thread([this, r, cb = std::move(cb)] {
    Result<void> err = waitForWrite(r);
    if (cb) cb(err);
  }).detach();
  return {};
}

Result<void> DB::ensureRoomForWrite() {
  std::unique_lock l(lock_);
  if (!mt_) return Fail(mtErr_ ? *mtErr_ : Error(ErrBlockedWrites));
  if (!mt_->isFull()) return {};
  memTablePtr full = mt_;
  if (!flushChan_.TrySend(full)) return Fail(errNoRoom);
  opt_.Debugf("Flushing memtable, mt.size={} size of flushChan: {}\n", mt_->sl->MemSize(), flushChan_.Len());
  imm_.push_back(mt_);
  auto next = newMemTable(opt_, registry_.get(), nextMemFid_);
  if (!next) {
    // No active memtable from here on: every later write fails with this.
    mt_.reset();
    mtErr_ = wrap(next.error(), "cannot create new mem table");
    return Fail(*mtErr_);
  }
  mt_ = std::move(*next);
  l.unlock();
  // Acknowledged writes will live in the new log: its name must survive a
  // crash of the machine too.
  if (opt_.SyncWrites && !opt_.InMemory) return y::syncDir(opt_.Dir);
  return {};
}

void DB::memtablePuts(request& r, std::vector<std::pair<std::span<const uint8_t>, y::ValueStruct>>& puts) const {
  const int64_t threshold = valueThreshold();
  puts.clear();
  for (size_t i = 0; i < r.Entries.size(); ++i) {
    Entry& e = r.Entries[i];
    y::ValueStruct vs{e.meta, e.UserMeta, e.ExpiresAt, e.Value, 0};
    if (opt_.InMemory || e.skipVlogAndSetThreshold(threshold)) {
      vs.Meta = static_cast<uint8_t>(e.meta & ~bitValuePointer);
    } else {
      vs.Meta = e.meta | bitValuePointer;
      vs.Value = r.ptrBytes[i];
    }
    puts.emplace_back(e.Key, vs);
  }
}

Result<void> DB::writeToLSM(request& r) {
  if (!opt_.InMemory && r.Ptrs.size() != r.Entries.size()) {
    return Fail(Errorf("Ptrs and Entries don't match: {} pointers for {} entries", r.Ptrs.size(), r.Entries.size()));
  }
  r.ptrBytes.resize(r.Ptrs.size());
  for (size_t i = 0; i < r.Ptrs.size(); ++i) r.Ptrs[i].Encode(r.ptrBytes[i]);
  auto& puts = writes_.scratch.puts;
  memtablePuts(r, puts);
  if (auto put = mt_->logAll(puts); !put) return Fail(wrap(put.error(), "while writing to memTable"));
  return {};
}

void DB::insertBatch(std::span<request* const> reqs, memTable& mt) {
  auto& puts = writes_.scratch.puts;
  size_t txns = 0;
  for (request* r : reqs) txns += r->commitTs != 0 && !r->Entries.empty();
  if (txns < 2) {
    for (request* r : reqs) {
      if (r->Entries.empty()) continue;
      memtablePuts(*r, puts);
      mt.insertAll(puts);
    }
    return;
  }
  // The entries of a transaction carry its own version, so no two requests
  // of them share an internal key: their owners, while they wait awake, may
  // put them in at the same time as the writer (the skiplist links with
  // compare-and-set). What nobody has claimed the writer puts in itself,
  // and the other requests (loads, rewrites) in batch order.
  std::atomic<int32_t>& left = writes_.insertsLeft;
  left.store(static_cast<int32_t>(txns), std::memory_order_relaxed);
  for (request* r : reqs) {
    if (r->commitTs == 0 || r->Entries.empty()) continue;
    r->insertInto = &mt;
    r->insertsLeft = &left;
    r->claimed.store(false, std::memory_order_relaxed);
    r->Wg.OfferInsert();
  }
  for (request* r : reqs) {
    if (r->Entries.empty()) continue;
    if (r->commitTs != 0 && r->claimed.exchange(true, std::memory_order_acq_rel)) continue;
    memtablePuts(*r, puts);
    mt.insertAll(puts);
    if (r->commitTs != 0) left.fetch_sub(1, std::memory_order_release);
  }
  // The owners that claimed theirs are inserting now.
  while (left.load(std::memory_order_acquire) > 0) {
    if (!sync::spinUntil([&] { return left.load(std::memory_order_acquire) == 0; })) std::this_thread::yield();
  }
}

Result<void> DB::writeRequests(std::vector<request*>& reqs) {
  if (reqs.empty()) return {};
  const auto answer = [this](std::span<request* const> rs, const Result<void>& err) {
    // The commits are done before their writers hear of it, so that a
    // writer's next transaction need not wait for its own commit.
    std::vector<uint64_t>& commits = writes_.scratch.commits;
    commits.clear();
    for (request* r : rs) {
      if (r->commitTs != 0) commits.push_back(r->commitTs);
    }
    orc_->doneCommits(commits);
    for (request* r : rs) {
      // Held across the wake-up: the owner may return the request to the
      // pool as soon as it sees the outcome.
      r->IncrRef();
      r->Err = err;
      r->Wg.Done();
      r->DecrRef();
    }
  };

  opt_.Debugf("writeRequests called. Writing to value log");
  uint32_t fidBefore = 0;
  if (opt_.SyncWrites && !opt_.InMemory) {
    std::shared_lock l(vlog_.filesLock());
    fidBefore = vlog_.maxFidLocked();
  }
  Result<void> vw = vlog_.write(reqs);
  if (vw && opt_.SyncWrites && !opt_.InMemory) {
    uint32_t fidAfter;
    {
      std::shared_lock l(vlog_.filesLock());
      fidAfter = vlog_.maxFidLocked();
    }
    // A new value-log file holds acknowledged values: its name must be
    // durable as well.
    if (fidAfter != fidBefore) vw = y::syncDir(opt_.ValueDir);
  }
  if (!vw) {
    answer(reqs, vw);
    return vw;
  }

  opt_.Debugf("Writing to memtable");
  // Each request's records go to the log of the active memtable, in batch
  // order; its entries go into the memtable after, for a run of requests
  // at once (insertBatch). A memtable is rotated only once the run logged
  // to it is in.
  std::vector<memTablePtr>& touched = writes_.scratch.touched;
  touched.clear();
  Result<void> failed;
  size_t written = 0, count = 0, runStart = 0;
  // The most arena bytes the run's entries may take once inserted.
  uint64_t runArena = 0;
  for (; written < reqs.size(); ++written) {
    request* r = reqs[written];
    if (r->Entries.empty()) continue;
    // Whether the memtable is full is decided as if every request before
    // were in its skiplist: when the run logged so far might fill it, or
    // its log is full, the run goes in first (a full memtable is rotated
    // and flushed).
    if (!touched.empty() && runStart < written &&
        (touched.back()->isFull() ||
         touched.back()->sl->MemSize() + runArena >= static_cast<uint64_t>(opt_.MemTableSize))) {
      insertBatch(std::span<request* const>(reqs).subspan(runStart, written - runStart), *touched.back());
      runStart = written;
      runArena = 0;
    }
    Result<void> room;
    for (int i = 1;; ++i) {
      room = ensureRoomForWrite();
      if (room || !Is(room.error(), errNoRoom)) break;
      if (i % 100 == 0) opt_.Debugf("Making room for writes");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!room) {
      failed = Fail(wrap(room.error(), "writeRequests"));
      break;
    }
    if (touched.empty() || touched.back() != mt_) {
      // Held until the batch is answered: the flusher may take it
      // meanwhile.
      mt_->IncrRef();
      touched.push_back(mt_);
      runStart = written;
      runArena = 0;
    }
    if (auto w = writeToLSM(*r); !w) {
      failed = Fail(wrap(w.error(), "writeRequests"));
      break;
    }
    count += r->Entries.size();
    for (const Entry& e : r->Entries) {
      // A node with every level, its alignment, the key, and the value or
      // its pointer with the meta bytes and the longest expiry.
      runArena += skl::MaxNodeSize + skl::nodeAlign + e.Key.size() + 12 + std::max<size_t>(e.Value.size(), vptrSize);
    }
  }
  if (!touched.empty()) {
    insertBatch(std::span<request* const>(reqs).subspan(runStart, written - runStart), *touched.back());
  }
  const std::span<request* const> done(reqs.data(), written);

  // One sync per log for the whole batch, before any writer is answered.
  Result<void> synced;
  // Timed for gatherForSync, which only synced stores use.
  const auto syncStart = opt_.SyncWrites ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
  for (const memTablePtr& mt : touched) {
    if (opt_.SyncWrites && synced) {
      if (auto s = mt->SyncWAL(); !s) synced = Fail(wrap(s.error(), "writeRequests: while syncing the memtable log"));
    }
    mt->DecrRef();
  }
  touched.clear();
  if (opt_.SyncWrites) {
    writes_.lastBatch = written;
    writes_.lastSyncNs = (std::chrono::steady_clock::now() - syncStart) / std::chrono::nanoseconds(1);
    // Before the answers: none of this batch's owners is queued again yet.
    std::lock_guard l(writes_.mu);
    writes_.queuedBehind = writes_.count;
  }

  // What reached the memtables is in the store: it is published and its
  // writers are answered as written (or with the failed sync); only the
  // rest fail.
  opt_.Debugf("Sending updates to subscribers");
  pub_.sendUpdates(done);
  answer(done, synced);
  answer(std::span<request* const>(reqs).subspan(written), failed);
  opt_.Debugf("{} entries written", count);
  if (!failed) return failed;
  return synced;
}

}  // namespace kiv::qebdb
