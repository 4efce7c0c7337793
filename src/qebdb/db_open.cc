// Open and the clean-up of a failed open.
#include <algorithm>
#include <filesystem>
#include <utility>

#include "qebdb/db.h"
#include "qebdb/errors.h"
#include "qebdb/table/options.h"
#include "qebdb/value_gc.h"
#include "qebdb/wrap.h"

namespace kiv::qebdb {

namespace {

// The absolute form of dir, normalised, without a trailing separator.
std::string absoluteDir(const std::string& dir) {
  std::error_code ec;
  // Purely textual, so symbolic links stay as they are: with a working directory of /srv,
  // "db/../db/" becomes "/srv/db/" and the loop below cuts it to "/srv/db". The root "/" is left
  // whole.
  std::string abs = std::filesystem::absolute(dir, ec).lexically_normal().string();
  if (ec) return dir;
  while (abs.size() > 1 && abs.back() == '/') abs.pop_back();
  return abs;
}

// Does nothing on a null guard, so it can be called at any stage of an open. A failed release is
// only logged, since the callers already have an error to return.
void releaseGuard(std::unique_ptr<directoryLockGuard>& g, const Options& opt) {
  if (!g) return;
  if (auto r = g->release(); !r) opt.Errorf("While releasing the directory lock: {}", r.error());
  g.reset();
}

}  // namespace

// Takes the directory locks, then the MANIFEST, then lets DB::open build the rest. Until the DB
// owns the guards, each failing return after a lock is taken must call releaseGuards itself.
Result<std::unique_ptr<DB>> Open(Options opt) {
  if (auto r = checkAndSetOptions(opt); !r) return Fail(r.error());

  std::unique_ptr<directoryLockGuard> dirGuard, valueGuard;
  const auto releaseGuards = [&] {
    releaseGuard(valueGuard, opt);
    releaseGuard(dirGuard, opt);
  };
  if (!opt.InMemory) {
    if (auto r = createDirs(opt); !r) return Fail(r.error());
    if (!opt.BypassLockGuard) {
      auto g = acquireDirectoryLock(opt.Dir, lockFile, opt.ReadOnly);
      if (!g) return Fail(g.error());
      dirGuard = std::move(*g);
      // Absolute paths keep later file names valid if the working directory changes.
      opt.Dir = absoluteDir(opt.Dir);
      opt.ValueDir = absoluteDir(opt.ValueDir);
      // Two spellings of one directory share its lock: a second lock on it
      // would refuse the store itself.
      auto dirReal = canonicalDir(opt.Dir);
      auto valueReal = canonicalDir(opt.ValueDir);
      if (!dirReal || !valueReal) {
        releaseGuards();
        return Fail(!dirReal ? dirReal.error() : valueReal.error());
      }
      if (*dirReal != *valueReal) {
        auto vg = acquireDirectoryLock(opt.ValueDir, lockFile, opt.ReadOnly);
        if (!vg) {
          releaseGuards();
          return Fail(vg.error());
        }
        valueGuard = std::move(*vg);
      }
    }
  }

  // Comes after the locks, because it may create the file.
  auto mf = openOrCreateManifestFile(opt);
  if (!mf) {
    releaseGuards();
    return Fail(mf.error());
  }

  std::unique_ptr<DB> db(new DB(opt));
  // From here the MANIFEST and the guards belong to db and the locals are empty, so a failure
  // below has to release them through the members.
  db->manifest_ = std::move(mf->mf);
  db->dirLockGuard_ = std::move(dirGuard);
  db->valueDirGuard_ = std::move(valueGuard);
  if (auto r = db->open(mf->manifest); !r) {
    opt.Errorf("Received err: {}. Cleaning up...", r.error());
    // The order matters: cleanup ends the tasks and closes the levels, which hold a pointer to the
    // MANIFEST, before that is closed. The locks go last, when nothing here uses the directories
    // any more.
    db->cleanup();
    if (db->manifest_) (void)db->manifest_->close();
    releaseGuard(db->valueDirGuard_, opt);
    releaseGuard(db->dirLockGuard_, opt);
    return Fail(r.error());
  }
  db->opened_ = true;
  return db;
}

// May return at any step with the later members still unset; cleanup copes with such a half-built
// store.
Result<void> DB::open(const Manifest& mf) {
  orc_ = std::make_unique<oracle>(opt_);
  thresholdOptions to;
  to.ValueThreshold = opt_.ValueThreshold;
  to.VLogPercentile = opt_.VLogPercentile;
  to.maxValueThreshold = opt_.maxValueThreshold;
  if (opt_.Logger) {
    std::shared_ptr<Logger> logger = opt_.Logger;
    to.Infof = [logger](const std::string& line) { logger->Infof("{}", fmt::make_format_args(line)); };
  }
  threshold_ = initVlogThreshold(to);
  caches_.allocPool = std::make_shared<alloc::AllocatorPool>(8);

  if (opt_.BlockCacheSize > 0) {
    cache::tinylfu::Config c;
    // Eight counters for each block that fits: 256 MiB of cache with 4 KiB blocks gives 65536 * 8
    // = 524288. A cache smaller than one block still gets 8.
    c.num_counters = std::max<int64_t>(1, opt_.BlockCacheSize / opt_.BlockSize) * 8;
    c.max_cost = opt_.BlockCacheSize;
    c.buffer_items = 64;
    c.metrics = true;
    auto bc = table::NewBlockCache(c);
    if (!bc) return Fail(wrap(bc.error(), "failed to create data cache"));
    caches_.blockCache = std::move(*bc);
  }
  if (opt_.IndexCacheSize > 0) {
    // An index is reckoned at 5% of a memtable: 64 MiB gives 3355443 bytes, so a 100 MiB cache
    // counts 31 indices and gets 248 counters.
    const auto indexSz = static_cast<int64_t>(static_cast<double>(opt_.MemTableSize) * 0.05);
    cache::tinylfu::Config c;
    c.num_counters = std::max<int64_t>(1, opt_.IndexCacheSize / indexSz) * 8;
    c.max_cost = opt_.IndexCacheSize;
    c.buffer_items = 64;
    c.metrics = true;
    auto ic = table::NewIndexCache(c);
    if (!ic) return Fail(wrap(ic.error(), "failed to create bf cache"));
    caches_.indexCache = std::move(*ic);
  }
  startTask(closers_.cacheHealth, [this] { monitorCache(closers_.cacheHealth); });

  if (opt_.InMemory) {
    // Set before opt_ is passed to the memtables, the levels and the value log below, so that they
    // see the changed values.
    opt_.SyncWrites = false;
    // The tracker keeps the threshold it was built with.
    opt_.ValueThreshold = 2147483647;
  }

  KeyRegistryOptions kro;
  kro.Dir = opt_.Dir;
  kro.ReadOnly = opt_.ReadOnly;
  kro.EncryptionKey = opt_.EncryptionKey;
  kro.EncryptionKeyRotationDuration = opt_.EncryptionKeyRotationDuration;
  kro.InMemory = opt_.InMemory;
  auto reg = OpenKeyRegistry(std::move(kro));
  if (!reg) return Fail(reg.error());
  // The memtables, the levels and the value log get plain pointers to the registry, so it must
  // outlive their use of it.
  registry_ = std::move(*reg);

  calculateSize();
  startTask(closers_.updateSize, [this] { updateSize(closers_.updateSize); });

  auto imm = openMemTables(opt_, registry_.get(), nextMemFid_);
  if (!imm) return Fail(wrap(imm.error(), "while opening memtables"));
  imm_ = std::move(*imm);

  if (!opt_.ReadOnly) {
    auto mt = newMemTable(opt_, registry_.get(), nextMemFid_);
    if (!mt) return Fail(wrap(mt.error(), "cannot create memtable"));
    mt_ = std::move(*mt);
  }

  levelsHost host;
  host.opt = opt_;
  host.registry = registry_.get();
  host.manifest = manifest_.get();
  host.caches = caches_;
  host.isClosed = &isClosed_;
  // The lower of the oracle's bound and discardTs_: with 120 and 90, versions above 90 are kept.
  host.discardAtOrBelow = [this] { return discardAtOrBelow(); };
  host.updateDiscardStats = [this](const std::map<uint32_t, int64_t>& stats) {
    // Compactions can start before the value log is open; the statistics they report until then
    // are dropped.
    if (vlogOpen_.load(std::memory_order_acquire)) vlog_.updateDiscardStats(stats);
  };
  auto lc = levelsController::newLevelsController(std::move(host), mf);
  if (!lc) return Fail(lc.error());
  lc_ = std::move(*lc);

  vlog_.init(opt_, registry_.get(), threshold_.get());

  if (!opt_.ReadOnly) {
    // Compactors go first, as a flush that finds level 0 full waits for them to make room.
    startCompactors();
    flusherRunning_ = true;
    // Replayed memtables are flushed oldest first, before any new one. The
    // flush task drops each from imm_ as it goes: send from a copy.
    std::vector<memTablePtr> replayed;
    {
      std::unique_lock l(lock_);
      replayed = imm_;
    }
    startTask(closers_.memtable, [this] { flushMemtable(closers_.memtable); });
    // Must follow the order of imm_: the flusher asserts that the memtable it has flushed is at
    // the front.
    for (const memTablePtr& mt : replayed) (void)flushChan_.Send(mt);
  }

  const uint64_t maxVersion = MaxVersion();
  orc_->setNextTs(maxVersion);
  opt_.Infof("Set nextTxnTs to {}", maxVersion);

  if (auto r = vlog_.open(); !r) return Fail(wrap(r.error(), "During db.vlog.open"));
  vlogOpen_.store(true, std::memory_order_release);

  // The first read timestamp is the highest version and needs no wait.
  orc_->txnMark.Done(maxVersion);
  orc_->readMark.SetDoneUntil(maxVersion);
  // With 42 as the highest stored version, both marks stand at 42 and the next timestamp moves
  // past it, so new commits sort above all stored data.
  orc_->incrementNextTs();

  // This task is stopped through the tracker's own closer, so the flag tells close and cleanup
  // whether there is one to wait for.
  thresholdRunning_ = true;
  {
    std::lock_guard l(tasksMu_);
    tasks_.emplace_back([this] { threshold_->listenForValueThresholdUpdate(); });
  }

  if (auto r = initBannedNamespaces(); !r) return Fail(Errorf("While setting banned keys: {}", r.error()));

  if (!opt_.InMemory) startTask(closers_.valueGC, [this] { waitOnGC(vlog_, closers_.valueGC); });
  startTask(closers_.pub, [this] { pub_.listenForUpdates(closers_.pub); });
  return {};
}

void DB::cleanup() {
  // The flush and any level-0 stall give up instead of waiting.
  blockWrites_.store(1, std::memory_order_release);
  // closeFlushes_ stays false here, unlike in close, so flushOrGiveUp quits at a full level 0 or
  // at the first failed flush.
  isClosed_.store(1, std::memory_order_release);
  if (flusherRunning_) {
    flushChan_.Close();
    closers_.memtable.SignalAndWait();
    flusherRunning_ = false;
  }
  stopCompactors();
  if (caches_.blockCache) caches_.blockCache->Close();
  if (caches_.indexCache) caches_.indexCache->Close();
  // Every task that was started is stopped and waited for.
  closers_.updateSize.SignalAndWait();
  closers_.valueGC.SignalAndWait();
  closers_.pub.SignalAndWait();
  closers_.cacheHealth.SignalAndWait();
  if (thresholdRunning_) {
    threshold_->closer.SignalAndWait();
    thresholdRunning_ = false;
  }
  if (orc_) orc_->Stop();
  // Must wait until the flusher has ended, since that still expects its memtable in imm_.
  releaseUnflushed();
  if (mt_) {
    // No write was accepted during the failed open, so this memtable is dropped without keeping
    // its log.
    mt_->DecrRef();
    mt_.reset();
  }
  // Closing the value log would cut its newest file to a write offset that
  // a failed open may never have set.
  vlog_.release();
  if (lc_) (void)lc_->close();
  if (registry_) {
    if (auto r = registry_->Close(); !r) opt_.Errorf("While closing the key registry: {}", r.error());
  }
}

}  // namespace kiv::qebdb
