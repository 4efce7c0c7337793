#include "qebdb/value_gc.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "qebdb/db.h"
#include "qebdb/errors.h"
#include "qebdb/item.h"
#include "qebdb/meta.h"
#include "qebdb/tracer.h"
#include "qebdb/value_log.h"
#include "qebdb/value_pointer.h"
#include "qebdb/wrap.h"
#include "qebdb/y/dir.h"
#include "qebdb/y/fail.h"
#include "qebdb/y/keys.h"

namespace kiv::qebdb {

namespace {

constexpr size_t rewriteBatchCap = 1000;
constexpr size_t firstSlice = 1024;

std::atomic<const gcRetireHook*> retireHook{nullptr};

std::string recordText(const valueRecord& v) {
  return fmt::format("{{Meta:{} UserMeta:{} ExpiresAt:{} Value:[{}] Version:{}}}", v.Meta, v.UserMeta, v.ExpiresAt,
                     fmt::join(v.Value, " "), v.Version);
}

// Without SyncWrites nothing has synced the moved entries yet, nor the
// newer copies that made other entries of the old file garbage, and they
// must be on disk before the old file goes. They are in the value-log files
// after it and in the memtables' logs; those flushed since are in tables,
// which are synced when written.
Result<void> syncWritten(DB& db, uint32_t oldFid) {
  const Options& opt = db.opt();
  if (opt.SyncWrites) return {};
  valueLog& vlog = db.vlog();
  std::vector<std::shared_ptr<logFile>> files;
  {
    std::shared_lock l(vlog.filesLock());
    for (uint64_t f = uint64_t{oldFid} + 1; f <= vlog.maxFidLocked(); ++f) {
      if (auto lf = vlog.fileLocked(static_cast<uint32_t>(f))) files.push_back(std::move(lf));
    }
  }
  for (const auto& lf : files) {
    if (auto r = lf->SyncData(); !r) return Fail(wrapf(r.error(), "while syncing value log file: {}", lf->path()));
  }
  if (auto r = y::syncDir(opt.ValueDir); !r) return r;

  DB::memTables mts = db.getMemTables();
  Result<void> res;
  for (const memTablePtr& mt : mts.tables) {
    if (!mt->wal) continue;
    if (auto r = mt->wal->SyncData(); !r) {
      res = Fail(wrapf(r.error(), "while syncing memtable log: {}", mt->wal->path()));
      break;
    }
  }
  mts.release();
  if (!res) return res;
  return y::syncDir(opt.Dir);
}

}  // namespace

ScopedGCRetireHook::ScopedGCRetireHook(gcRetireHook hook)
    : hook_(std::move(hook)), prev_(retireHook.exchange(&hook_, std::memory_order_acq_rel)) {}

ScopedGCRetireHook::~ScopedGCRetireHook() { retireHook.store(prev_, std::memory_order_release); }

Result<void> DB::RunValueLogGC(double discardRatio) {
  if (opt_.InMemory) return Fail(ErrGCInMemoryMode);
  // A read-only store must not delete files that a writer may open next.
  if (opt_.ReadOnly) return Fail(ErrGCReadOnly);
  if (!(discardRatio > 0 && discardRatio < 1)) return Fail(ErrInvalidDiscardRatio);
  return runGC(*this, discardRatio);
}

Result<void> runGC(DB& db, double discardRatio) {
  valueLog& vlog = db.vlog();
  int token = 0;
  if (db.IsClosed() || !vlog.garbageCh.TrySend(token)) return Fail(ErrRejected);
  struct giveBack {
    valueLog& v;
    ~giveBack() {
      std::optional<int> t;
      (void)v.garbageCh.TryRecv(t);
    }
  } release{vlog};

  std::shared_ptr<logFile> lf = pickLog(db, discardRatio);
  if (!lf) return Fail(ErrNoRewrite);
  return doRunGC(db, lf);
}

std::shared_ptr<logFile> pickLog(DB& db, double discardRatio) {
  valueLog& vlog = db.vlog();
  const Options& opt = db.opt();
  discardStats* ds = vlog.discard();
  std::shared_lock l(vlog.filesLock());
  for (;;) {
    const auto [fid, discard] = ds->MaxDiscard();
    if (fid == 0) {
      opt.Debugf("No file with discard stats");
      return nullptr;
    }
    std::shared_ptr<logFile> lf = vlog.fileLocked(fid);
    if (!lf) {
      // The file is gone: its count no longer means anything.
      ds->Update(fid, -1);
      continue;
    }
    auto fi = lf->stat();
    if (!fi) {
      opt.Errorf("Unable to get stats for value log fid: {} err: {}", fid, fi.error());
      return nullptr;
    }
    const double threshold = discardRatio * static_cast<double>(fi->Size);
    if (static_cast<double>(discard) < threshold) {
      opt.Debugf("Discard: {} less than threshold: {:.0f} for file: {}", discard, threshold, lf->path());
      return nullptr;
    }
    // The file being written is never collected.
    if (fid < vlog.maxFidLocked()) {
      opt.Infof("Found value log max discard fid: {} discard: {}\n", fid, discard);
      return lf;
    }
    return nullptr;
  }
}

Result<void> doRunGC(DB& db, const std::shared_ptr<logFile>& lf) {
  ScopedSpan span("Vedada.GC");
  span.SetAttribute("GC rewrite for", lf->path());
  if (auto r = rewrite(db, lf); !r) return r;
  db.vlog().discard()->Update(lf->fid(), -1);
  return {};
}

bool discardEntry(const Entry& e, const valueRecord& vs) {
  // A newer version of the key, or none at all.
  if (vs.Version != y::ParseTs(e.Key)) return true;
  if (isDeletedOrExpired(vs.Meta, vs.ExpiresAt)) return true;
  // The value now lives in the LSM tree.
  if ((vs.Meta & bitValuePointer) == 0) return true;
  // A transaction's closing marker.
  if ((vs.Meta & bitFinTxn) != 0) return true;
  return false;
}

Result<void> writeInSlices(std::vector<Entry>& entries,
                           const std::function<Result<void>(std::vector<Entry>)>& write, int& loops) {
  size_t sliceSize = firstSlice;
  size_t start = 0;
  while (start < entries.size()) {
    ++loops;
    if (sliceSize == 0) return Fail(ErrNoRewrite);
    const size_t end = std::min(entries.size(), start + sliceSize);
    // A refused slice is tried again smaller, so the write gets a copy.
    std::vector<Entry> slice(entries.begin() + static_cast<ptrdiff_t>(start),
                             entries.begin() + static_cast<ptrdiff_t>(end));
    if (auto r = write(std::move(slice)); !r) {
      if (Is(r.error(), ErrTxnTooBig)) {
        sliceSize /= 2;
        continue;
      }
      return r;
    }
    start = end;
  }
  return {};
}

Result<void> rewrite(DB& db, const std::shared_ptr<logFile>& lf) {
  valueLog& vlog = db.vlog();
  const Options& opt = db.opt();
  const uint32_t fid = lf->fid();
  {
    std::shared_lock l(vlog.filesLock());
    if (vlog.toBeDeletedLocked(fid)) return Fail(Errorf("value log file already marked for deletion fid: {}", fid));
    const uint32_t maxFid = vlog.maxFidLocked();
    y::AssertTruef(fid < maxFid, "fid to move: {}. Current max fid: {}", fid, maxFid);
  }
  opt.Infof("Rewriting fid: {}", fid);

  std::vector<Entry> wb;
  wb.reserve(rewriteBatchCap);
  int64_t size = 0;
  int64_t count = 0, moved = 0;
  const auto fe = [&](const Entry& e, const valuePointer&) -> Result<void> {
    ++count;
    if (count % 100000 == 0) opt.Debugf("Processing entry {}", count);
    auto vs = db.get(e.Key);
    if (!vs) return Fail(vs.error());
    if (discardEntry(e, *vs)) return {};
    if (vs->Value.empty()) return Fail(Errorf("Empty value: {}", recordText(*vs)));
    valuePointer vp;
    vp.Decode(vs->Value);
    // The LSM tree points at another copy: this one is garbage.
    if (vp.Fid != fid || vp.Offset != e.offset) return {};

    ++moved;
    Entry ne;
    ne.Key = e.Key;
    ne.Value = e.Value;
    ne.UserMeta = e.UserMeta;
    ne.ExpiresAt = e.ExpiresAt;
    ne.version = y::ParseTs(e.Key);
    ne.meta = static_cast<uint8_t>(e.meta & ~(bitValuePointer | bitTxn | bitFinTxn));
    const int64_t es =
        ne.estimateSizeAndSetThreshold(db.valueThreshold()) + static_cast<int64_t>(ne.Value.size());
    if (!wb.empty() &&
        (static_cast<int64_t>(wb.size()) >= opt.maxBatchCount - 1 || size + es >= opt.maxBatchSize)) {
      if (auto r = db.batchSet(std::move(wb)); !r) return r;
      wb = {};
      wb.reserve(rewriteBatchCap);
      size = 0;
    }
    wb.push_back(std::move(ne));
    size += es;
    return {};
  };
  if (auto end = lf->iterate(0, fe); !end) return Fail(end.error());

  int loops = 0;
  const size_t last = wb.size();
  auto written = writeInSlices(
      wb, [&db](std::vector<Entry> s) { return db.batchSet(std::move(s)); }, loops);
  if (!written) {
    if (Is(written.error(), ErrNoRewrite)) opt.Warningf("We shouldn't reach batch size of zero.");
    return written;
  }
  opt.Infof("Processed {} entries in {} loops", last, loops);
  opt.Infof("Total entries: {}. Moved: {}", count, moved);
  opt.Infof("Removing fid: {}", fid);

  if (auto r = syncWritten(db, fid); !r) return r;
  if (const gcRetireHook* h = retireHook.load(std::memory_order_acquire)) (*h)(fid);
  return vlog.retireFile(fid);
}

void waitOnGC(valueLog& vlog, sync::Closer& c) {
  c.Ctx().Wait();
  // Taken for good once a running collection gives it back: every later
  // collection is rejected.
  (void)vlog.garbageCh.Send(1);
  c.Done();
}

}  // namespace kiv::qebdb
