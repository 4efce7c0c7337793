// Reads of the handle: the memtable snapshot, point lookups, the highest
// version, banned namespaces, sizes and the monitors.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <utility>

#include "qebdb/db.h"
#include "qebdb/errors.h"
#include "qebdb/iterator.h"
#include "qebdb/sync/select.h"
#include "qebdb/y/bytes.h"
#include "qebdb/y/keys.h"
#include "qebdb/y/metrics.h"

namespace kiv::qebdb {

namespace {

constexpr auto monitorEvery = std::chrono::seconds(60);

std::span<const uint8_t> asBytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

struct dirSizes {
  int64_t lsm = 0;
  int64_t vlog = 0;
};

// Sizes of the ".sst" and ".vlog" files under dir, sub-directories
// included. A walk error stops the walk; what was counted stays.
dirSizes walkSizes(const std::string& dir, const Options& opt) {
  dirSizes out;
  std::error_code ec;
  std::filesystem::recursive_directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) {
      if (ec) break;
      continue;
    }
    const std::string ext = it->path().extension().string();
    if (ext != ".sst" && ext != ".vlog") continue;
    const auto size = static_cast<int64_t>(it->file_size(ec));
    if (ec) break;
    (ext == ".sst" ? out.lsm : out.vlog) += size;
  }
  if (ec) opt.Debugf("Got error while calculating total size of directory: {}", dir);
  return out;
}

// Null caches and null metrics are skipped. The warning needs both signs: a mean life under 10
// seconds and a hit ratio above 0 but below 0.4. A sum of 900 over 100 samples gives 9 seconds, so
// a ratio of 0.3 warns, while a ratio of exactly 0 does not count as low.
template <class C>
void checkCache(const Options& opt, C* cache, std::string_view name, int64_t ticks) {
  if (cache == nullptr) return;
  const auto* m = cache->GetMetrics();
  if (m == nullptr) return;
  const cache::tinylfu::LifeHistogram hist = m->LifeExpectancySeconds();
  const bool lifeTooShort =
      hist.count > 0 && static_cast<double>(hist.sum) / static_cast<double>(hist.count) < 10.0;
  const double ratio = m->Ratio();
  const bool hitRatioTooLow = ratio > 0 && ratio < 0.4;
  if (lifeTooShort && hitRatioTooLow) {
    opt.Warningf("{} might be too small. Metrics: {}\n", name, m->String());
    opt.Warningf("Cache life expectancy (in seconds): {}\n", hist.String());
  } else if (hist.count > 1000 && ticks % 5 == 0) {
    opt.Infof("{} metrics: {}\n", name, m->String());
  }
}

}  // namespace

// Gives back the one reference per table that getMemTables took. Clearing the list makes a second
// call do nothing.
void DB::memTables::release() {
  for (const memTablePtr& mt : tables) mt->DecrRef();
  tables.clear();
}

// References are taken while lock_ is held shared, so the tables stay usable after it is dropped.
// The active memtable comes first, then imm_ from back to front. The caller must call release() on
// the result.
DB::memTables DB::getMemTables() {
  memTables out;
  std::shared_lock l(lock_);
  out.tables.reserve(imm_.size() + 1);
  if (mt_) {
    mt_->IncrRef();
    out.tables.push_back(mt_);
  }
  for (auto it = imm_.rbegin(); it != imm_.rend(); ++it) {
    (*it)->IncrRef();
    out.tables.push_back(*it);
  }
  return out;
}

// Looks for the newest version of the key not above the one encoded in it. Memtables are tried
// first, and the best hit is handed to the levels, which may hold a newer one. Asked for version
// 10 with 5 in the active memtable and 9 in an older one, best goes from 5 to 9 before the levels
// are asked.
Result<valueRecord> DB::get(std::span<const uint8_t> key) {
  if (IsClosed()) return Fail(ErrDBClosed);
  memTables tables = getMemTables();
  // Drops the references on each way out, the early return and the level lookup included.
  struct releaser {
    memTables& t;
    ~releaser() { t.release(); }
  } release{tables};

  const uint64_t version = y::ParseTs(key);
  y::NumGetsAdd(opt_.MetricsEnabled, 1);
  valueRecord best;
  for (const memTablePtr& mt : tables.tables) {
    // A memtable whose versions are all at or below the best found cannot
    // hold a newer one (nor can an empty one hold any).
    if (mt->maxVersion.load(std::memory_order_relaxed) <= best.Version) continue;
    y::NumMemtableGetsAdd(opt_.MetricsEnabled, 1);
    const y::ValueStruct vs = mt->sl->Get(key);
    // Zero Meta, an empty value and version 0 together mean not found. An empty value with a
    // nonzero version is a real hit.
    if (vs.Meta == 0 && vs.Value.empty() && vs.Version == 0) continue;
    // No acceptable version can be higher than the one asked for, so an exact match ends the
    // search without touching the levels.
    if (vs.Version == version) {
      y::NumGetsWithResultsAdd(opt_.MetricsEnabled, 1);
      return valueRecord::copyOf(vs);
    }
    if (best.Version < vs.Version) best = valueRecord::copyOf(vs);
  }
  return lc_->get(key, std::move(best), 0);
}

// Memtables are read before the levels, so one flushed in between has already been counted. The
// result is 0 for an empty store.
uint64_t DB::MaxVersion() {
  uint64_t v = 0;
  {
    std::unique_lock l(lock_);
    if (mt_) v = std::max(v, mt_->maxVersion.load(std::memory_order_relaxed));
    for (const memTablePtr& mt : imm_) v = std::max(v, mt->maxVersion.load(std::memory_order_relaxed));
  }
  for (int i = 0; i < lc_->numLevels(); ++i) {
    const levelHandler& h = lc_->level(i);
    auto rl = h.readLock();
    for (const table::TablePtr& t : h.tables(levelHandlerRLocked{})) v = std::max(v, t->MaxVersion());
  }
  return v;
}

Result<void> DB::isBanned(std::span<const uint8_t> key) const {
  if (opt_.NamespaceOffset < 0) return {};
  const auto off = static_cast<uint64_t>(opt_.NamespaceOffset);
  // At least one byte must follow the eight of the namespace. With offset 0, an 8-byte key passes
  // unchecked and a 9-byte key is looked up by its first eight.
  if (key.size() <= off + 8) return {};
  if (bannedNamespaces_.has(y::BytesToU64(key.subspan(off)))) return Fail(ErrBannedKey);
  return {};
}

// Fills the set that isBanned consults from stored keys made of bannedNsKey and eight namespace
// bytes. Only keys matter, so values are not prefetched. If the iteration fails, the error is
// returned but namespaces already added stay in the set.
Result<void> DB::initBannedNamespaces() {
  if (opt_.NamespaceOffset < 0) return {};
  return View([this](Txn& txn) -> Result<void> {
    IteratorOptions io = DefaultIteratorOptions();
    io.Prefix.assign(bannedNsKey.begin(), bannedNsKey.end());
    io.PrefetchValues = false;
    io.InternalAccess = true;
    std::unique_ptr<Iterator> it = txn.NewIterator(io);
    for (it->Rewind(); it->ValidForPrefix(asBytes(bannedNsKey)); it->Next()) {
      const std::span<const uint8_t> k = it->Item()->Key();
      // A key too short to name a namespace (a damaged restore) is skipped.
      if (k.size() < bannedNsKey.size() + 8) continue;
      bannedNamespaces_.add(y::BytesToU64(k.subspan(bannedNsKey.size())));
    }
    Result<void> err = it->Err();
    it->Close();
    return err;
  });
}

void DB::calculateSize() {
  if (opt_.InMemory) return;
  dirSizes s = walkSizes(opt_.Dir, opt_);
  // With separate directories the value log total comes from ValueDir alone. It replaces the count
  // from Dir and is not added to it.
  if (opt_.ValueDir != opt_.Dir) s.vlog = walkSizes(opt_.ValueDir, opt_).vlog;
  y::LSMSizeSet(opt_.MetricsEnabled, opt_.Dir, s.lsm);
  y::VlogSizeSet(opt_.MetricsEnabled, opt_.ValueDir, s.vlog);
}

// The loop ends when the closer's context is done, the only case given to SelectUntil and so index
// 0. A timeout triggers a recount. An in-memory store skips the loop but still reports Done.
void DB::updateSize(sync::Closer& c) {
  if (!opt_.InMemory) {
    while (sync::SelectUntil(sync::Clock::now() + monitorEvery, sync::Done(c.Ctx())) != 0) calculateSize();
  }
  c.Done();
}

// Returns the figures last stored by calculateSize without walking the disk, so they can lag
// behind the files. A missing LSM figure makes both zero, a missing value log figure only its own.
std::pair<int64_t, int64_t> DB::Size() {
  if (!opt_.MetricsEnabled) return {0, 0};
  const std::optional<int64_t> lsm = y::LSMSizeGet(true, opt_.Dir);
  if (!lsm) return {0, 0};
  return {*lsm, y::VlogSizeGet(true, opt_.ValueDir).value_or(0)};
}

void DB::monitorCache(sync::Closer& c) {
  // Counts from 0, so the first round may already log metrics at info level. After that it is
  // every fifth round, about five minutes apart.
  int64_t ticks = 0;
  while (sync::SelectUntil(sync::Clock::now() + monitorEvery, sync::Done(c.Ctx())) != 0) {
    checkCache(opt_, caches_.blockCache.get(), "Block cache", ticks);
    checkCache(opt_, caches_.indexCache.get(), "Index cache", ticks);
    ++ticks;
  }
  c.Done();
}

std::string DB::LevelsToString() { return levelsToString(lc_->getLevelInfo()); }

}  // namespace kiv::qebdb
