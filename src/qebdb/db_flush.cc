// The memtable flusher: full memtables become level-0 tables.
#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include "qebdb/db.h"
#include "qebdb/item.h"
#include "qebdb/meta.h"
#include "qebdb/table/filename.h"
#include "qebdb/table/table.h"
#include "qebdb/value_pointer.h"
#include "qebdb/wrap.h"
#include "qebdb/y/dir.h"
#include "qebdb/y/fail.h"

namespace kiv::qebdb {

namespace {

using Clock = std::chrono::steady_clock;

// A failed flush is tried again after this.
constexpr auto kFlushRetryWait = std::chrono::seconds(1);
// While closing, a flush that keeps failing is tried this many times in
// all before its memtable is left to its log.
constexpr int kCloseFlushAttempts = 3;
// While closing, how often a full level 0 is looked at, and how long it may
// stay full without shrinking while compactors run.
constexpr auto kCloseLevel0Poll = std::chrono::milliseconds(10);
constexpr auto kCloseLevel0Patience = std::chrono::minutes(2);

}  // namespace

std::unique_ptr<table::Builder> buildL0Table(y::Iterator& iter, const table::Options& topts,
                                             const flushedVersions& keep, std::map<uint32_t, int64_t>& discarded) {
  std::unique_ptr<table::Builder> b = table::NewTableBuilder(topts);
  std::vector<uint8_t> key;  // the current key, with the version of its first entry
  int64_t seen = 0;          // its versions at or below the discard timestamp so far
  bool ended = false;        // its older versions are out of every reader's sight
  for (iter.Rewind(); iter.Valid(); iter.Next()) {
    const std::span<const uint8_t> k = iter.Key();
    const y::ValueStruct vs = iter.Value();
    valuePointer vp;
    if (vs.Meta & bitValuePointer) vp.Decode(vs.Value);
    if (key.empty() || !y::SameKey(k, key)) {
      key.assign(k.begin(), k.end());
      seen = 0;
      ended = false;
    } else if (ended) {
      if (vs.Meta & bitValuePointer) discarded[vp.Fid] += vp.Len;
      continue;
    }
    if (y::ParseTs(k) <= keep.discardTs && !(vs.Meta & bitMergeEntry)) {
      ++seen;
      ended = (vs.Meta & bitDiscardEarlierVersions) != 0 || seen == keep.numVersionsToKeep ||
              isDeletedOrExpired(vs.Meta, vs.ExpiresAt);
    }
    b->Add(k, vs, vp.Len);
  }
  (void)iter.Close();
  return b;
}

Result<void> DB::handleMemTableFlush(const memTablePtr& mt) {
  auto topts = buildTableOptions(opt_, *registry_, caches_);
  if (!topts) return Fail(topts.error());
  std::unique_ptr<table::Builder> b;
  std::map<uint32_t, int64_t> discarded;
  {
    std::unique_ptr<skl::UniIterator> it = mt->sl->NewUniIterator(false);
    b = buildL0Table(*it, *topts, flushedVersions{discardAtOrBelow(), opt_.NumVersionsToKeep}, discarded);
  }
  // The builder's arena goes back to the pool on every way out.
  struct closer {
    table::Builder& b;
    ~closer() { b.Close(); }
  } closeBuilder{*b};

  if (b->Empty()) {
    (void)b->Done();
    return {};
  }
  const uint64_t id = lc_->reserveLevel0FileID();
  Result<table::TablePtr> t;
  if (opt_.InMemory) {
    t = table::OpenInMemoryTable(b->Finish(), id, *topts);
  } else {
    t = table::CreateTable(table::NewFilename(id, opt_.Dir), *b);
  }
  if (!t) return Fail(wrap(t.error(), "error while creating table"));
  if (!opt_.InMemory) {
    // The table's name must be durable before the MANIFEST names it and
    // before the memtable's log, its only other copy, goes.
    if (auto r = y::syncDir(opt_.Dir); !r) {
      (void)(*t)->DecrRef();
      return r;
    }
  }
  Result<void> added = lc_->addLevel0Table(*t);
  if (auto r = (*t)->DecrRef(); !r && added) opt_.Errorf("While dropping the flushed table: {}", r.error());
  // Counted once the table stands: a failed flush is tried again.
  if (added && !discarded.empty() && !opt_.InMemory && vlogOpen_.load(std::memory_order_acquire)) {
    vlog_.updateDiscardStats(discarded);
  }
  return added;
}

bool DB::compactorsCanFreeLevel0() {
  if (opt_.NumCompactors <= 0) return false;
  std::lock_guard l(compactorsMu_);
  return compactors_ != nullptr;
}

bool DB::level0Full() {
  return static_cast<int64_t>(lc_->level(0).numTables()) >= opt_.NumLevelZeroTablesStall;
}

bool DB::waitForLevel0Room() {
  const levelHandler& l0 = lc_->level(0);
  size_t fewest = l0.numTables();
  Clock::time_point shrunk = Clock::now();
  while (level0Full()) {
    if (!compactorsCanFreeLevel0()) return false;
    // Compactions that keep failing free nothing: give up rather than
    // hold the close up for ever.
    if (const size_t n = l0.numTables(); n < fewest) {
      fewest = n;
      shrunk = Clock::now();
    } else if (Clock::now() - shrunk > kCloseLevel0Patience) {
      return false;
    }
    std::this_thread::sleep_for(kCloseLevel0Poll);
  }
  return true;
}

bool DB::flushOrGiveUp(const memTablePtr& mt) {
  int failedWhileClosing = 0;
  for (;;) {
    // Once closing, level 0 must have room before the table is built: the
    // addition no longer waits, but the compactors still run. A failed
    // open's clean-up does not wait for them.
    if (IsClosed() && !(closeFlushes() ? waitForLevel0Room() : !level0Full())) {
      opt_.Warningf("Memtable not flushed while closing: level 0 is full and no compaction frees it; its log is kept");
      return false;
    }
    Result<void> r = handleMemTableFlush(mt);
    if (r) return true;
    // Closing began while the addition waited for room: wait above.
    if (Is(r.error(), errL0StallClosing)) continue;
    if (IsClosed() && (!closeFlushes() || ++failedWhileClosing >= kCloseFlushAttempts)) {
      opt_.Warningf("Memtable not flushed while closing, its log is kept: {}", r.error());
      return false;
    }
    opt_.Errorf("error flushing memtable to disk: {}, retrying", r.error());
    std::this_thread::sleep_for(kFlushRetryWait);
  }
}

void DB::flushMemtable(sync::Closer& c) {
  for (;;) {
    std::optional<memTablePtr> mt = flushChan_.Recv();
    if (!mt) break;
    if (flushGaveUp_) continue;
    if (!flushOrGiveUp(*mt)) {
      flushGaveUp_ = true;
      continue;
    }
    {
      std::unique_lock l(lock_);
      y::AssertTrue(!imm_.empty() && imm_.front() == *mt);
      imm_.erase(imm_.begin());
    }
    // The handle's reference: the last one deletes the memtable's log.
    (*mt)->DecrRef();
  }
  c.Done();
}

}  // namespace kiv::qebdb
