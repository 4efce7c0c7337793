// The write pipeline: the write queue, the batcher and the write task.
#include <array>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>

#include "qebdb/db.h"
#include "qebdb/errors.h"
#include "qebdb/meta.h"
#include "qebdb/sync/select.h"
#include "qebdb/wrap.h"
#include "qebdb/y/dir.h"
#include "qebdb/y/fail.h"
#include "qebdb/y/metrics.h"

namespace kiv::qebdb {

namespace {

// A batch reaching this many requests is handed over even while a write
// runs: the batcher waits for it to end.
constexpr size_t maxBatchRequests = 3000;

}  // namespace

Result<request*> DB::sendToWriteCh(std::vector<Entry> entries) {
  // Closing takes the gate exclusively after it sets blockWrites: a request
  // either sees the flag or is in the queue before the batcher's drain.
  std::shared_lock gate(writeGate_);
  if (blockWrites_.load(std::memory_order_acquire) == 1) return Fail(ErrBlockedWrites);
  int64_t count = 0, size = 0;
  const int64_t threshold = entryThreshold();
  for (Entry& e : entries) {
    size += e.estimateSizeAndSetThreshold(threshold);
    ++count;
  }
  y::NumBytesWrittenUserAdd(opt_.MetricsEnabled, size);
  if (count >= opt_.maxBatchCount || size >= opt_.maxBatchSize) return Fail(ErrTxnTooBig);

  request* req = getRequest();
  req->Entries = std::move(entries);
  req->Wg.Add(1);
  req->IncrRef();
  // The queue is closed only after the batcher has stopped, which the gate
  // keeps from happening now.
  y::AssertTrue(writeCh_.Send(req));
  y::NumPutsAdd(opt_.MetricsEnabled, count);
  return req;
}

Result<void> DB::batchSet(std::vector<Entry> entries) {
  auto req = sendToWriteCh(std::move(entries));
  if (!req) return Fail(req.error());
  return (*req)->Wait();
}

Result<void> DB::batchSetAsync(std::vector<Entry> entries, std::function<void(Result<void>)> cb) {
  auto req = sendToWriteCh(std::move(entries));
  if (!req) return Fail(req.error());
  request* r = *req;
  std::thread([r, cb = std::move(cb)] {
    Result<void> err = r->Wait();
    if (cb) cb(err);
  }).detach();
  return {};
}

void DB::writeTask() {
  for (;;) {
    std::optional<std::vector<request*>> batch = writeTaskCh_.Recv();
    if (!batch) return;
    if (auto r = writeRequests(*batch); !r) opt_.Errorf("writeRequests: {}", r.error());
    std::optional<int> token;
    (void)pendingCh_.TryRecv(token);
  }
}

void DB::doWrites(sync::Closer& c) {
  std::thread writer([this] { writeTask(); });
  std::vector<request*> reqs;
  reqs.reserve(10);
  const auto pending = [&](size_t n) { y::PendingWritesSet(opt_.MetricsEnabled, opt_.Dir, static_cast<int64_t>(n)); };
  const auto startWrite = [&] {
    (void)writeTaskCh_.Send(std::move(reqs));
    reqs = {};
    reqs.reserve(10);
    pending(0);
  };

  bool closing = false;
  while (!closing) {
    std::optional<request*> r;
    if (sync::Select(sync::Recv(writeCh_, r), sync::Done(c.Ctx())) == 1 || !r) break;
    for (;;) {
      reqs.push_back(*r);
      pending(reqs.size());
      if (reqs.size() >= maxBatchRequests) {
        (void)pendingCh_.Send(0);
        startWrite();
        break;
      }
      int token = 0;
      r.reset();
      const int taken = sync::Select(sync::Send(pendingCh_, token), sync::Recv(writeCh_, r), sync::Done(c.Ctx()));
      if (taken == 0) {
        startWrite();
        break;
      }
      if (taken == 1 && r) continue;
      closing = true;
      break;
    }
  }

  // Closing: every request still queued is written here, after the write
  // that may be running.
  std::optional<request*> r;
  while (writeCh_.TryRecv(r) == sync::RecvStatus::kValue) {
    reqs.push_back(*r);
    r.reset();
  }
  (void)pendingCh_.Send(0);
  if (auto w = writeRequests(reqs); !w) opt_.Errorf("writeRequests: {}", w.error());
  std::optional<int> token;
  (void)pendingCh_.TryRecv(token);
  writeTaskCh_.Close();
  writer.join();
  c.Done();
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

Result<void> DB::writeToLSM(request& r) {
  if (!opt_.InMemory && r.Ptrs.size() != r.Entries.size()) {
    return Fail(Errorf("Ptrs and Entries don't match: {} pointers for {} entries", r.Ptrs.size(), r.Entries.size()));
  }
  const int64_t threshold = valueThreshold();
  std::vector<std::array<uint8_t, vptrSize>> ptrs(r.Entries.size());
  std::vector<std::pair<std::span<const uint8_t>, y::ValueStruct>> puts;
  puts.reserve(r.Entries.size());
  for (size_t i = 0; i < r.Entries.size(); ++i) {
    Entry& e = r.Entries[i];
    y::ValueStruct vs{e.meta, e.UserMeta, e.ExpiresAt, e.Value, 0};
    if (opt_.InMemory || e.skipVlogAndSetThreshold(threshold)) {
      vs.Meta = static_cast<uint8_t>(e.meta & ~bitValuePointer);
    } else {
      r.Ptrs[i].Encode(ptrs[i]);
      vs.Meta = e.meta | bitValuePointer;
      vs.Value = ptrs[i];
    }
    puts.emplace_back(e.Key, vs);
  }
  if (auto w = mt_->PutAll(puts); !w) return Fail(wrap(w.error(), "while writing to memTable"));
  return {};
}

Result<void> DB::writeRequests(std::vector<request*>& reqs) {
  if (reqs.empty()) return {};
  const auto answer = [](std::span<request* const> rs, const Result<void>& err) {
    for (request* r : rs) {
      r->Err = err;
      r->Wg.Done();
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
  // The logs this batch wrote to, each with a reference until synced.
  std::vector<memTablePtr> touched;
  Result<void> failed;
  size_t written = 0, count = 0;
  for (; written < reqs.size(); ++written) {
    request* r = reqs[written];
    if (r->Entries.empty()) continue;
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
    if (auto w = writeToLSM(*r); !w) {
      failed = Fail(wrap(w.error(), "writeRequests"));
      break;
    }
    if (touched.empty() || touched.back() != mt_) {
      mt_->IncrRef();
      touched.push_back(mt_);
    }
    count += r->Entries.size();
  }

  // One sync per log for the whole batch, before any writer is answered.
  Result<void> synced;
  for (const memTablePtr& mt : touched) {
    if (opt_.SyncWrites && synced) {
      if (auto s = mt->SyncWAL(); !s) synced = Fail(wrap(s.error(), "writeRequests: while syncing the memtable log"));
    }
    mt->DecrRef();
  }

  // What reached the memtables is in the store: it is published and its
  // writers are answered as written (or with the failed sync); only the
  // rest fail.
  const std::span<request* const> done(reqs.data(), written);
  opt_.Debugf("Sending updates to subscribers");
  pub_.sendUpdates(std::vector<request*>(done.begin(), done.end()));
  answer(done, synced);
  answer(std::span<request* const>(reqs).subspan(written), failed);
  opt_.Debugf("{} entries written", count);
  if (!failed) return failed;
  return synced;
}

}  // namespace kiv::qebdb
