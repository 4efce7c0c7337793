// The memtable flusher: full memtables become level-0 tables.
#include <chrono>
#include <thread>

#include "qebdb/db.h"
#include "qebdb/meta.h"
#include "qebdb/table/filename.h"
#include "qebdb/table/table.h"
#include "qebdb/value_pointer.h"
#include "qebdb/wrap.h"
#include "qebdb/y/dir.h"
#include "qebdb/y/fail.h"

namespace kiv::qebdb {

std::unique_ptr<table::Builder> buildL0Table(y::Iterator& iter, const table::Options& topts) {
  std::unique_ptr<table::Builder> b = table::NewTableBuilder(topts);
  for (iter.Rewind(); iter.Valid(); iter.Next()) {
    const y::ValueStruct vs = iter.Value();
    valuePointer vp;
    if (vs.Meta & bitValuePointer) vp.Decode(vs.Value);
    b->Add(iter.Key(), vs, vp.Len);
  }
  (void)iter.Close();
  return b;
}

Result<void> DB::handleMemTableFlush(const memTablePtr& mt) {
  auto topts = buildTableOptions(opt_, *registry_, caches_);
  if (!topts) return Fail(topts.error());
  std::unique_ptr<table::Builder> b;
  {
    std::unique_ptr<skl::UniIterator> it = mt->sl->NewUniIterator(false);
    b = buildL0Table(*it, *topts);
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
  return added;
}

void DB::flushMemtable(sync::Closer& c) {
  for (;;) {
    std::optional<memTablePtr> mt = flushChan_.Recv();
    if (!mt) break;
    bool flushed = false;
    while (!flushGaveUp_) {
      Result<void> r = handleMemTableFlush(*mt);
      if (r) {
        flushed = true;
        break;
      }
      if (Is(r.error(), errL0StallClosing) || IsClosed()) {
        // Closing: the memtable stays unflushed and its log stays for the
        // next open to replay, rather than hold the close up.
        opt_.Warningf("Memtable not flushed while closing, its log is kept: {}", r.error());
        flushGaveUp_ = true;
        break;
      }
      opt_.Errorf("error flushing memtable to disk: {}, retrying", r.error());
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    if (!flushed) continue;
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
