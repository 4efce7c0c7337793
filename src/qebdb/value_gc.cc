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
#include "qebdb/oracle.h"
#include "qebdb/sync/context.h"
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

std::atomic<const gcRetireHook*> retireHook{nullptr};
std::atomic<const gcWriteHook*> writeHook{nullptr};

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
      // A file an earlier collection retired holds nothing needed, and the
      // last iterator to close may be deleting it now.
      if (vlog.toBeDeletedLocked(static_cast<uint32_t>(f))) continue;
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

// A live value of the collected file on its way to the current one: the
// entry written again at its own version, and the copies of newer versions
// of its key that must stay above it (see rewrite).
struct moveGroup {
  Entry moved;
  uint32_t offset = 0;  // where the value lies in the collected file
  uint64_t newest = 0;  // the key's newest version when covers was taken
  std::vector<Entry> covers;
  // The value-log records of the versions covers copies: never read again
  // once the copies are written.
  std::vector<valuePointer> replaced;

  int64_t count() const { return 1 + static_cast<int64_t>(covers.size()); }
};

// Neither a deletion nor a value with an expiry: compaction drops such a
// version only in a merge with a newer version of its key.
bool plain(const valueRecord& r) { return (r.Meta & bitDelete) == 0 && r.ExpiresAt == 0; }

Result<Entry> copyOfVersion(DB& db, std::span<const uint8_t> user, valueRecord r, valuePointer* replaced) {
  Entry e;
  e.Key = y::KeyWithTs(user, r.Version);
  e.version = r.Version;
  e.UserMeta = r.UserMeta;
  e.ExpiresAt = r.ExpiresAt;
  e.meta = static_cast<uint8_t>(r.Meta & ~(bitValuePointer | bitTxn | bitFinTxn));
  if ((r.Meta & bitValuePointer) == 0) {
    e.Value = std::move(r.Value);
    return e;
  }
  valuePointer vp;
  vp.Decode(r.Value);
  *replaced = vp;
  // Nobody reads the value of a deletion or of an expired value, and its
  // file may be gone: collections do not move such values.
  if (isDeletedOrExpired(r.Meta, r.ExpiresAt)) return e;
  auto v = db.vlog().Read(vp, user, r.Version);
  if (!v) return Fail(wrapf(v.error(), "while copying version {} of a moved key", r.Version));
  e.Value.assign(v->Value.begin(), v->Value.end());
  v->release();
  return e;
}

// Fills g.newest and g.covers from the versions of g's key above its own:
// a copy of each one that is not plain, down to the first one at or below
// the discard timestamp. That one hides every version under it from every
// reader, and stays above g as long as they do, so the versions under it
// need no copy. Nor may they be read: a flush or a compaction that dropped
// the newest copy of such a version can leave an older copy in view, whose
// file may be collected already.
Result<void> takeCovers(DB& db, moveGroup& g) {
  const std::span<const uint8_t> user = y::ParseKey(g.moved.Key);
  const uint64_t own = y::ParseTs(g.moved.Key);
  const uint64_t discardTs = db.discardAtOrBelow();
  g.newest = own;
  g.covers.clear();
  g.replaced.clear();
  uint64_t at = UINT64_MAX;
  for (bool first = true;; first = false) {
    auto r = db.get(y::KeyWithTs(user, at));
    if (!r) return Fail(r.error());
    if (r->empty() || r->Version <= own) return {};
    if (first) g.newest = r->Version;
    at = r->Version - 1;
    // Nothing further down is read once this one has been taken.
    const bool last = r->Version <= discardTs;
    if (!plain(*r)) {
      valuePointer replaced;
      auto c = copyOfVersion(db, user, std::move(*r), &replaced);
      if (!c) return Fail(c.error());
      g.covers.push_back(std::move(*c));
      if (replaced.Len != 0) g.replaced.push_back(replaced);
    }
    if (last) return {};
  }
}

// The LSM tree still points at the value in file fid, at its version.
Result<bool> stillLive(DB& db, uint32_t fid, const moveGroup& g) {
  auto vs = db.get(g.moved.Key);
  if (!vs) return Fail(vs.error());
  if (discardEntry(g.moved, *vs)) return false;
  valuePointer vp;
  vp.Decode(vs->Value);
  return vp.Fid == fid && vp.Offset == g.offset;
}

// Writes the groups as one request. Under the oracle's write lock, once
// every commit given a timestamp is in the memtables (none can be given
// one meanwhile), each group is checked again: a key written since its
// covers were taken gets them anew, and a value no longer live is left
// out. Every later write of the key then comes after this request.
Result<void> writeGroups(DB& db, uint32_t fid, std::vector<moveGroup> groups) {
  if (const gcWriteHook* h = writeHook.load(std::memory_order_acquire)) (*h)(fid);
  oracle& orc = db.orc();
  std::unique_lock l(orc.writeChLock);
  y::Check(orc.txnMark.WaitForMark(sync::Context::Background(), orc.nextTs() - 1));
  std::vector<Entry> entries;
  std::vector<valuePointer> replaced;
  for (moveGroup& g : groups) {
    auto newest = db.get(y::KeyWithTs(y::ParseKey(g.moved.Key), UINT64_MAX));
    if (!newest) return Fail(newest.error());
    if (newest->Version != g.newest) {
      if (auto r = takeCovers(db, g); !r) return r;
    }
    // Checked after the newer versions were read: compaction may drop the
    // value and a deletion over it together meanwhile, and the value must
    // then not come back.
    auto live = stillLive(db, fid, g);
    if (!live) return Fail(live.error());
    if (!*live) continue;
    entries.push_back(std::move(g.moved));
    for (Entry& c : g.covers) entries.push_back(std::move(c));
    replaced.insert(replaced.end(), g.replaced.begin(), g.replaced.end());
  }
  if (entries.empty()) return {};
  auto req = db.sendToWriteCh(std::move(entries));
  l.unlock();
  if (!req) return Fail(req.error());
  if (auto r = db.waitForWrite(*req); !r) return r;
  // The copies win every tie with the versions they copy, so those
  // records are garbage from now on.
  std::map<uint32_t, int64_t> gone;
  for (const valuePointer& vp : replaced) gone[vp.Fid] += vp.Len;
  db.vlog().updateDiscardStats(gone);
  return {};
}

}  // namespace

ScopedGCRetireHook::ScopedGCRetireHook(gcRetireHook hook)
    : hook_(std::move(hook)), prev_(retireHook.exchange(&hook_, std::memory_order_acq_rel)) {}

ScopedGCRetireHook::~ScopedGCRetireHook() { retireHook.store(prev_, std::memory_order_release); }

ScopedGCWriteHook::ScopedGCWriteHook(gcWriteHook hook)
    : hook_(std::move(hook)), prev_(writeHook.exchange(&hook_, std::memory_order_acq_rel)) {}

ScopedGCWriteHook::~ScopedGCWriteHook() { writeHook.store(prev_, std::memory_order_release); }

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
  const std::vector<std::pair<uint32_t, int64_t>> counts = ds->ByDiscard();
  if (counts.empty()) {
    opt.Debugf("No file with discard stats");
    return nullptr;
  }
  // Every file over the ratio in turn, not only the one with the largest
  // count: that one may be the file being written, or a large file with
  // less than its share while smaller ones are all garbage.
  for (const auto& [fid, discard] : counts) {
    std::shared_ptr<logFile> lf = vlog.fileLocked(fid);
    if (!lf) {
      // The file is gone: its count no longer means anything.
      ds->Update(fid, -1);
      continue;
    }
    // The file being written is never collected, nor one that waits for
    // its deletion.
    if (fid >= vlog.maxFidLocked() || vlog.toBeDeletedLocked(fid)) continue;
    auto fi = lf->stat();
    if (!fi) {
      opt.Errorf("Unable to get stats for value log fid: {} err: {}", fid, fi.error());
      continue;
    }
    const double threshold = discardRatio * static_cast<double>(fi->Size);
    if (static_cast<double>(discard) < threshold) {
      opt.Debugf("Discard: {} less than threshold: {:.0f} for file: {}", discard, threshold, lf->path());
      continue;
    }
    opt.Infof("Found value log max discard fid: {} discard: {}\n", fid, discard);
    return lf;
  }
  return nullptr;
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

// A live value moves to the current file under its own key and version,
// as a new record at the top of the tree: above every record the tree holds
// already, newer versions of its key included. Reads compare versions, so a
// newer version still hides it; but compaction drops a deletion or an
// expired value without looking at the memtables, and would leave the
// moved older value as the newest one (a deleted key would come back). The
// value must stay movable, though: snapshots from before the newer version
// still read it, and keeping its file until compaction has dropped it could
// hold the file for ever.
//
// So a version shadowed by newer ones moves together with a copy of each
// newer version that is a deletion or carries an expiry, in one request:
// the copies sit above the moved value and go down the tree with it. A
// newer plain value needs no copy: compaction drops it only in a merge with
// a still newer version, and every such version is written after the move.
// The checks and the write are made under the oracle's write lock, so that
// no commit lands between them.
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

  std::vector<moveGroup> wb;
  wb.reserve(rewriteBatchCap);
  int64_t size = 0, entries = 0;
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
    moveGroup g;
    g.offset = e.offset;
    g.moved.Key = e.Key;
    g.moved.Value = e.Value;
    g.moved.UserMeta = e.UserMeta;
    g.moved.ExpiresAt = e.ExpiresAt;
    g.moved.version = y::ParseTs(e.Key);
    g.moved.meta = static_cast<uint8_t>(e.meta & ~(bitValuePointer | bitTxn | bitFinTxn));
    if (auto r = takeCovers(db, g); !r) return r;
    const auto estimate = [&db](Entry& x) {
      return x.estimateSizeAndSetThreshold(db.valueThreshold()) + static_cast<int64_t>(x.Value.size());
    };
    int64_t es = estimate(g.moved);
    for (Entry& c : g.covers) es += estimate(c);
    if (!wb.empty() && (entries + g.count() >= opt.maxBatchCount || size + es >= opt.maxBatchSize)) {
      if (auto r = writeGroups(db, fid, std::move(wb)); !r) return r;
      wb = {};
      wb.reserve(rewriteBatchCap);
      size = 0;
      entries = 0;
    }
    entries += g.count();
    size += es;
    wb.push_back(std::move(g));
    return {};
  };
  if (auto end = lf->iterate(0, fe); !end) return Fail(end.error());

  int loops = 0;
  const size_t last = wb.size();
  auto written = writeInSlices(
      wb, [&db, fid](std::vector<moveGroup> s) { return writeGroups(db, fid, std::move(s)); }, loops);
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
