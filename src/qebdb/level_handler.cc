/*
 * Keeps the tables of one level in a counted list that is not edited once published. A change
 * builds the next vector under the write lock, swaps it in through publish, and lets go of the old
 * list only after unlocking, since that may delete files. Readers take the shared lock just long
 * enough to choose tables: get and getTableForKey take a reference on what they choose, while
 * appendIterators shares the whole list. The size totals and numTables_ change under the same
 * write lock as the list, so the three agree whenever the lock is free.
 */
#include "qebdb/level_handler.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <unordered_set>

#include <fmt/format.h>

#include "qebdb/table/concat_iterator.h"
#include "qebdb/table/iterator.h"
#include "qebdb/y/bloom.h"
#include "qebdb/y/fail.h"
#include "qebdb/y/keys.h"
#include "qebdb/y/metrics.h"
#include "qebdb/y/text.h"

namespace kiv::qebdb {

namespace {

// Deeper levels hold ranges that do not overlap, so this order also sorts the tables by biggest
// key. The binary searches on Biggest further down depend on that.
bool bySmallest(const table::TablePtr& a, const table::TablePtr& b) {
  return y::CompareKeys(a->Smallest(), b->Smallest()) < 0;
}

}  // namespace

Result<void> decrRefs(std::span<const table::TablePtr> tables) {
  // Every table loses its reference even after a failure: stopping would
  // keep the rest, and their files, alive for good.
  Result<void> first;
  for (const table::TablePtr& t : tables) {
    auto r = t->DecrRef();
    // first converts to true until a failure is stored, so later failures cannot overwrite it.
    if (first && !r) first = r;
  }
  return first;
}

// holders starts at 1 for the tableListRef that adopt returns. forgotten sits in the shared list
// rather than in one holder, because whichever holder lets go last must see it.
struct tableListRef::list {
  std::vector<table::TablePtr> tables;
  std::atomic<int32_t> holders{1};
  std::atomic<bool> forgotten{false};
};

// Calls no IncrRef: the references must exist beforehand. initTables passes on those it was given,
// and publish takes them first.
tableListRef tableListRef::adopt(std::vector<table::TablePtr> tables) {
  auto* l = new list;
  l->tables = std::move(tables);
  return tableListRef(l);
}

// Loses the error of letting go of the list held before. Code that needs that error moves the old
// list out with std::exchange, as publish does, and calls release itself.
tableListRef& tableListRef::operator=(tableListRef&& o) noexcept {
  if (this != &o) {
    (void)release();
    l_ = std::exchange(o.l_, nullptr);
  }
  return *this;
}

// A relaxed increment is enough: this object is itself a holder, so the count cannot reach 0
// meanwhile. It must not be assigned or released at the same time, which the level's lock ensures
// for list_.
tableListRef tableListRef::share() const {
  if (l_ == nullptr) return {};
  l_->holders.fetch_add(1, std::memory_order_relaxed);
  return tableListRef(l_);
}

Result<void> tableListRef::release() {
  // Clearing l_ first turns a second release, or the destructor after an explicit one, into a
  // no-op.
  list* l = std::exchange(l_, nullptr);
  // fetch_sub returns the count before the decrement: of two holders the first sees 2 and leaves,
  // the second sees 1 and frees the list. acq_rel makes the other holders' use of the list happen
  // before that delete.
  if (l == nullptr || l->holders.fetch_sub(1, std::memory_order_acq_rel) != 1) return {};
  Result<void> r;
  if (!l->forgotten.load(std::memory_order_relaxed)) r = decrRefs(l->tables);
  delete l;
  return r;
}

void tableListRef::forget() {
  // The flag must be set before letting go, since the list may be deleted by then. If an iterator
  // still shares the list, its later release finds the flag and leaves the table references alone
  // too.
  if (l_ != nullptr) l_->forgotten.store(true, std::memory_order_relaxed);
  (void)release();
}

const std::vector<table::TablePtr>& tableListRef::tables() const {
  // A static vector, so that the returned reference stays valid when there is no list.
  static const std::vector<table::TablePtr> none;
  return l_ != nullptr ? l_->tables : none;
}

// opt_ is declared after the metric slots and so is initialized after them; their initializers
// must read the parameter opt. strLevel is declared before them and is ready to use.
levelHandler::levelHandler(const Options& opt, int level)
    : level(level),
      strLevel(fmt::format("l{}", level)),
      getsMetric_(y::NumLSMGetsSlot(opt.MetricsEnabled, strLevel)),
      bloomHitsMetric_(y::NumLSMBloomHitsSlot(opt.MetricsEnabled, strLevel)),
      opt_(opt) {}

void levelHandler::addSize(table::Table& t) {
  totalSize_ += t.Size();
  totalStaleSize_ += t.StaleDataSize();
}

void levelHandler::subtractSize(table::Table& t) {
  totalSize_ -= t.Size();
  totalStaleSize_ -= t.StaleDataSize();
}

// Any earlier list is forgotten, not released, so its tables keep their references. The totals
// restart from 0 because they are rebuilt from the new tables alone.
void levelHandler::initTables(std::vector<table::TablePtr> tables) {
  if (level == 0) {
    // Ids stand in for arrival order here; lookups walk this list from the back and so meet the
    // highest id first.
    std::sort(tables.begin(), tables.end(), [](const auto& a, const auto& b) { return a->ID() < b->ID(); });
  } else {
    std::sort(tables.begin(), tables.end(), bySmallest);
  }
  tableListRef old;
  {
    std::unique_lock lock(mu_);
    totalSize_ = 0;
    totalStaleSize_ = 0;
    // Must come before the move below, which empties tables.
    for (const auto& t : tables) addSize(*t);
    old = std::exchange(list_, tableListRef::adopt(std::move(tables)));
    countTables();
  }
  old.forget();
}

// Needs the write lock. References for the new list are taken while the old list still has its
// own, so a table in both goes from 1 to 2 and back to 1 and never touches 0, which would delete
// its file.
tableListRef levelHandler::publish(std::vector<table::TablePtr> next) {
  for (const auto& t : next) t->IncrRef();
  tableListRef old = std::exchange(list_, tableListRef::adopt(std::move(next)));
  countTables();
  return old;
}

// Matches by id, and ignores ids that are not in the list. The totals change here already, so the
// caller must go on to publish the result under the same lock.
std::vector<table::TablePtr> levelHandler::without(std::span<const table::TablePtr> toDel) {
  std::unordered_set<uint64_t> ids;
  for (const auto& t : toDel) ids.insert(t->ID());
  std::vector<table::TablePtr> next;
  next.reserve(list_.tables().size());
  for (const auto& t : list_.tables()) {
    if (ids.contains(t->ID())) {
      subtractSize(*t);
    } else {
      next.push_back(t);
    }
  }
  return next;
}

Result<void> levelHandler::deleteTables(std::span<const table::TablePtr> toDel) {
  tableListRef old;
  {
    std::unique_lock lock(mu_);
    old = publish(without(toDel));
  }
  // Outside the lock, so that deleting files does not hold up lookups.
  return old.release();
}

Result<void> levelHandler::replaceTables(std::span<const table::TablePtr> toDel,
                                         std::span<const table::TablePtr> toAdd) {
  tableListRef old;
  {
    std::unique_lock lock(mu_);
    const std::vector<table::TablePtr>& cur = list_.tables();
    // Level 0 stays oldest first: the new tables take the place of the
    // first table they replace (the end when they replace none).
    size_t at = cur.size();
    // With the list 1, 2, 3, 4 and tables 2 and 3 replaced by 5, at becomes 1, without leaves 1,
    // 4, and the insertion gives 1, 5, 4. The index has to be found before without drops the
    // tables it refers to.
    if (level == 0) {
      std::unordered_set<uint64_t> ids;
      for (const auto& t : toDel) ids.insert(t->ID());
      for (size_t i = 0; i < cur.size(); ++i) {
        if (ids.contains(cur[i]->ID())) {
          at = i;
          break;
        }
      }
    }
    std::vector<table::TablePtr> next = without(toDel);
    for (const auto& t : toAdd) addSize(*t);
    if (level == 0) {
      // Nothing before the first removed table goes, so it keeps its index.
      next.insert(next.begin() + static_cast<std::ptrdiff_t>(std::min(at, next.size())), toAdd.begin(), toAdd.end());
    } else {
      next.insert(next.end(), toAdd.begin(), toAdd.end());
      // The new tables may belong anywhere among the kept ones, so the whole list is sorted again.
      std::sort(next.begin(), next.end(), bySmallest);
    }
    old = publish(std::move(next));
  }
  return old.release();
}

bool levelHandler::tryAddLevel0Table(const table::TablePtr& t) {
  y::AssertTrue(level == 0);
  tableListRef old;
  {
    std::unique_lock lock(mu_);
    const std::vector<table::TablePtr>& cur = list_.tables();
    // Checked under the write lock that also covers the append, so two callers cannot both take
    // the last free place. A refused table gets no reference and leaves the totals as they were.
    if (static_cast<int64_t>(cur.size()) >= opt_.NumLevelZeroTablesStall) return false;
    std::vector<table::TablePtr> next;
    next.reserve(cur.size() + 1);
    next.assign(cur.begin(), cur.end());
    next.push_back(t);
    addSize(*t);
    old = publish(std::move(next));
  }
  // Every table of the old list is in the new one: no count reaches 0.
  (void)old.release();
  return true;
}

size_t levelHandler::numTables() const { return numTables_.load(std::memory_order_acquire); }

int64_t levelHandler::getTotalSize() const {
  std::shared_lock lock(mu_);
  return totalSize_;
}

int64_t levelHandler::getTotalStaleSize() const {
  std::shared_lock lock(mu_);
  return totalStaleSize_;
}

// References are taken before the lock is released, since a compaction could otherwise drop the
// last one. heldTables does not let go by itself: the caller must call release.
heldTables levelHandler::getTableForKey(std::span<const uint8_t> key) const {
  std::shared_lock lock(mu_);
  const std::vector<table::TablePtr>& tables = list_.tables();
  heldTables out;
  if (level == 0) {
    out.tables.assign(tables.rbegin(), tables.rend());
    for (const auto& t : out.tables) t->IncrRef();
    return out;
  }
  // Finds the first table whose biggest key is not below key. With [b, d], [f, h], [j, l], key e
  // gives [f, h] although it lies in the gap before it, and m gives none.
  auto it = std::partition_point(tables.begin(), tables.end(),
                                 [key](const table::TablePtr& t) { return y::CompareKeys(t->Biggest(), key) < 0; });
  if (it == tables.end()) return out;
  (*it)->IncrRef();
  out.tables.push_back(*it);
  return out;
}

Result<valueRecord> levelHandler::get(std::span<const uint8_t> key, uint64_t newerThan) const {
  if (numTables_.load(std::memory_order_acquire) == 0) return valueRecord{};
  // The hash is of the key without its version, so one filter check covers all versions.
  const uint32_t hash = y::Hash(y::ParseKey(key));
  // The tables worth a look, chosen under the lock (which keeps them
  // alive) and held after it: one that can hold a version newer than the
  // best known and whose filter does not rule the key out. On level 0 that
  // is rarely more than one, newest first.
  // Held by shared pointer as well as by count: the count keeps the file,
  // the pointer the table itself once a compaction has replaced it.
  constexpr size_t inlineTables = 16;
  std::array<table::TablePtr, inlineTables> some;
  std::vector<table::TablePtr> more;
  std::span<table::TablePtr> picked;
  {
    std::shared_lock lock(mu_);
    const auto consider = [&](const table::TablePtr& t, size_t& n) {
      if (t->MaxVersion() <= newerThan) return;
      if (t->DoesNotHave(hash)) {
        bloomHitsMetric_.Add(1);
        return;
      }
      t->IncrRef();
      if (n < inlineTables) {
        some[n++] = t;
      } else {
        // At the 17th table the 16 in the array are copied over, so that picked can be one
        // contiguous span either way.
        if (more.empty()) more.assign(some.begin(), some.end());
        more.push_back(t);
        ++n;
      }
    };
    const std::vector<table::TablePtr>& tables = list_.tables();
    size_t n = 0;
    if (level == 0) {
      for (auto it = tables.rbegin(); it != tables.rend(); ++it) consider(*it, n);
    } else {
      auto it = std::partition_point(tables.begin(), tables.end(),
                                     [key](const table::TablePtr& t) { return y::CompareKeys(t->Biggest(), key) < 0; });
      if (it != tables.end()) consider(*it, n);
    }
    picked = more.empty() ? std::span<table::TablePtr>(some.data(), n) : std::span<table::TablePtr>(more);
  }

  valueRecord best;
  Result<void> failed;
  for (const table::TablePtr& t : picked) {
    // failed converts to true while there is no error. This breaks rather than returns, because
    // the references taken above must still be dropped.
    if (!failed) break;
    // A newer version found in a table before may make this one useless.
    if (t->MaxVersion() <= std::max(newerThan, best.Version)) continue;
    table::Iterator it(t, 0);
    getsMetric_.Add(1);
    it.Seek(key);
    Result<void> read;
    if (it.Valid()) {
      if (y::SameKey(key, it.Key())) {
        const uint64_t version = y::ParseTs(it.Key());
        // The search goes on after a hit, since a level-0 table's age does not order its versions.
        // The strict comparison lets the newer table, read first, win when versions are equal.
        if (version > best.Version) {
          best = valueRecord::copyOf(it.Value());
          best.Version = version;
        }
      }
    } else {
      // A table that stops on damaged bytes may hold a newer version than
      // anything found elsewhere: answering without it would be wrong.
      read = it.Err();
    }
    auto closed = it.Close();
    if (read) read = closed;
    if (!read) failed = read;
  }
  Result<void> released;
  // Covers the tables the loop skipped or did not reach as well, since each picked table was given
  // a reference.
  for (const table::TablePtr& t : picked) {
    auto r = t->DecrRef();
    if (released && !r) released = r;
  }
  if (!failed) return Fail(failed.error());
  if (!released) return Fail(released.error());
  return best;
}

tableListRef levelHandler::appendIterators(std::vector<std::unique_ptr<y::Iterator>>& iters,
                                           const IteratorOptions& opt) const {
  if (numTables_.load(std::memory_order_acquire) == 0) return {};
  const int topt = opt.Reverse ? table::REVERSED : 0;
  tableListRef held;
  {
    std::shared_lock lock(mu_);
    // Only the share needs the lock; the iterators are built after it, from a list that no longer
    // changes.
    held = list_.share();
  }
  const std::vector<table::TablePtr>& tables = held.tables();
  if (level == 0) {
    // The newest table first: the merge prefers it.
    for (auto it = tables.rbegin(); it != tables.rend(); ++it) {
      if (opt.pickTable(**it)) iters.push_back(std::make_unique<table::Iterator>(**it, topt, table::borrowed{}));
    }
    return held;
  }
  if (opt.Prefix.empty() && opt.SinceTs == 0) {
    // The iterator reads the shared vector in place, so held must outlive it. The filtered case
    // below has a vector of its own to hand over instead.
    iters.push_back(table::NewConcatIterator(std::span<const table::TablePtr>(tables), topt, table::borrowed{}));
    return held;
  }
  std::vector<table::TablePtr> picked = opt.pickTables(tables);
  if (!picked.empty()) iters.push_back(table::NewConcatIterator(std::move(picked), topt));
  return held;
}

// left is the first table that ends at or after kr.left, right the first that starts after
// kr.right. With [b, d], [f, h], [j, l], the range d to f gives (0, 2), and e to e gives the empty
// (1, 1). Both searches need a list sorted by key, which level 0 does not have.
std::pair<size_t, size_t> levelHandler::overlappingTables(levelHandlerRLocked, const keyRange& kr) const {
  if (kr.left.empty() || kr.right.empty()) return {0, 0};
  const std::vector<table::TablePtr>& tables = list_.tables();
  auto left = std::partition_point(tables.begin(), tables.end(), [&kr](const table::TablePtr& t) {
    return y::CompareKeys(kr.left, t->Biggest()) > 0;
  });
  auto right = std::partition_point(tables.begin(), tables.end(), [&kr](const table::TablePtr& t) {
    return y::CompareKeys(kr.right, t->Smallest()) >= 0;
  });
  return {static_cast<size_t>(left - tables.begin()), static_cast<size_t>(right - tables.begin())};
}

Result<void> levelHandler::validate() const {
  if (level == 0) return {};
  std::shared_lock lock(mu_);
  const std::vector<table::TablePtr>& tables = list_.tables();
  const size_t n = tables.size();
  for (size_t j = 1; j < n; ++j) {
    if (j >= tables.size()) return Fail(Errorf("Level {}, j={} numTables={}", level, j, n));
    const table::Table& prev = *tables[j - 1];
    const table::Table& cur = *tables[j];
    // Equal keys fail too: neighbours may not share even a boundary key.
    if (y::CompareKeys(prev.Biggest(), cur.Smallest()) >= 0) {
      return Fail(Errorf("Inter: Biggest(j-1)[{}] \n{}\n vs Smallest(j)[{}]: \n{}\n: level={} j={} numTables={}",
                         prev.ID(), y::HexDump(prev.Biggest()), cur.ID(), y::HexDump(cur.Smallest()), level, j, n));
    }
    if (y::CompareKeys(cur.Smallest(), cur.Biggest()) > 0) {
      return Fail(Errorf("Intra: \n{}\n vs \n{}\n: level={} j={} numTables={}", y::HexDump(cur.Smallest()),
                         y::HexDump(cur.Biggest()), level, j, n));
    }
  }
  return {};
}

Result<void> levelHandler::close() {
  // The read lock suffices, as neither the list nor the references change. A failure does not stop
  // the loop, so the remaining tables are still closed.
  std::shared_lock lock(mu_);
  Result<void> first;
  for (const auto& t : list_.tables()) {
    auto r = t->CloseTable(-1);
    if (first && !r) first = r;
  }
  if (!first) return Fail(y::Wrap(first.error(), "levelHandler.close"));
  return {};
}

}  // namespace kiv::qebdb
