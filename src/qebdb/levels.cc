/*
 * Carries lookups, level-0 additions, table reports and closing across the list of level handlers,
 * level 0 first. A lookup takes the best version found so far from level to level and ends early
 * only on an exact match. For a flush, the number is reserved first; the table then waits for
 * room, is recorded in the MANIFEST and joins level 0, the last two under level0Changes_. Reports
 * lock one level at a time, so while compactions run they are not a snapshot of the whole tree.
 * Closing visits every level even after a failure, while validation stops at the first.
 */
#include "qebdb/levels.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "qebdb/errors.h"
#include "qebdb/y/fail.h"
#include "qebdb/y/keys.h"
#include "qebdb/y/metrics.h"
#include "qebdb/y/text.h"
#include "strconv/quote.h"

namespace kiv::qebdb {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kStallStep = std::chrono::milliseconds(10);
constexpr auto kStallLogAfter = std::chrono::seconds(1);

std::string quoted(std::span<const uint8_t> key) {
  return strconv::Quote(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
}

}  // namespace

Result<valueRecord> levelsController::get(std::span<const uint8_t> key, valueRecord maxVs, int startLevel) {
  if (host_.isClosed->load(std::memory_order_acquire) == 1) return Fail(ErrDBClosed);
  const uint64_t version = y::ParseTs(key);
  for (const auto& h : levels_) {
    if (h->level < startLevel) continue;
    // A level's tables that hold nothing newer than the best so far are
    // not looked at.
    auto vs = h->get(key, maxVs.Version);
    if (!vs) return Fail(y::Wrapf(vs.error(), "get key: {}", quoted(key)));
    if (vs->empty()) continue;
    y::NumBytesReadsLSMAdd(opt_.MetricsEnabled, static_cast<int64_t>(vs->Value.size()));
    if (vs->Version == version) return std::move(*vs);
    // A hit does not end the search, because a deeper level may hold a newer version. Looking up
    // version 9 with 3 from the memtables, 5 in level 0 and 7 in level 2 returns 7. On equal
    // versions the value found first is kept.
    if (maxVs.Version < vs->Version) maxVs = std::move(*vs);
  }
  if (!maxVs.Value.empty()) y::NumGetsWithResultsAdd(opt_.MetricsEnabled, 1);
  return maxVs;
}

std::vector<tableListRef> levelsController::appendIterators(std::vector<std::unique_ptr<y::Iterator>>& iters,
                                                            const IteratorOptions& opt) const {
  std::vector<tableListRef> lists;
  lists.reserve(levels_.size());
  for (const auto& h : levels_) {
    // A level without a list adds nothing, so an index into the result is not a level number.
    if (tableListRef l = h->appendIterators(iters, opt)) lists.push_back(std::move(l));
  }
  return lists;
}

Result<void> levelsController::addLevel0Table(const table::TablePtr& t) {
  levelHandler& l0 = *levels_[0];
  const auto full = [&] { return static_cast<int64_t>(l0.numTables()) >= opt_.NumLevelZeroTablesStall; };
  // Waits while level 0 is full; false when the store began closing
  // meanwhile.
  const auto waitForRoom = [&](bool mayGiveUp) {
    const Clock::time_point start = Clock::now();
    bool room = true;
    while (full()) {
      if (mayGiveUp && host_.isClosed->load(std::memory_order_acquire) == 1) {
        room = false;
        break;
      }
      std::this_thread::sleep_for(kStallStep);
    }
    const auto waited = y::RoundToMillis(Clock::now() - start);
    if (waited > kStallLogAfter) opt_.Infof("L0 was stalled for {}\n", y::DurationString(waited));
    l0stallsMs_.fetch_add(waited.count(), std::memory_order_relaxed);
    return room;
  };

  // The wait comes before the MANIFEST record, so that a closing store can
  // give up with nothing recorded: a table in the MANIFEST but in no level
  // would lose its file when the flush drops it.
  // Once here, the table no longer holds back compactions within level 0.
  struct clearPending {
    std::atomic<uint64_t>& pending;
    uint64_t id;
    ~clearPending() {
      uint64_t want = id;
      // Runs on every return path, failures included. The exchange clears only this table's own
      // reservation: if the flush has meanwhile reserved 13, finishing table 12 leaves 13 in
      // place. The strong form is needed because there is no retry after a spurious failure.
      pending.compare_exchange_strong(want, 0);
    }
  } clear{pendingLevel0_, t->ID()};
  if (full() && !waitForRoom(true)) return Fail(errL0StallClosing);
  // Taken only after the wait, since a compaction within level 0 needs this lock to shrink the
  // level and so make the room being waited for.
  std::lock_guard changes(level0Changes_);
  if (!t->IsInmemory()) {
    const pb::ManifestChange c = newCreateChange(t->ID(), 0, t->KeyID(), t->CompressionType());
    // Recording comes before joining the level: a failure here returns with the table in neither
    // place.
    if (auto r = host_.manifest->addChanges(std::span(&c, 1), opt_); !r) return r;
  }
  // Compaction only shrinks level 0 and the flush is its one writer, so
  // the room is still there; should it not be, the table is recorded and
  // must join the level whatever happens.
  while (!l0.tryAddLevel0Table(t)) waitForRoom(false);
  return {};
}

uint64_t levelsController::reserveLevel0FileID() {
  // Holding the lock over both steps means that no other holder can see the number taken while
  // pendingLevel0_ does not yet name it. There is one slot, so a second reservation before the
  // first table is added would replace it.
  std::lock_guard changes(level0Changes_);
  const uint64_t id = reserveFileID();
  pendingLevel0_.store(id, std::memory_order_relaxed);
  return id;
}

std::vector<TableInfo> levelsController::getTableInfo() const {
  std::vector<TableInfo> out;
  for (const auto& h : levels_) {
    auto lock = h->readLock();
    for (const auto& t : h->tables(levelHandlerRLocked{})) {
      TableInfo info;
      info.ID = t->ID();
      info.Level = h->level;
      info.Left.assign(t->Smallest().begin(), t->Smallest().end());
      info.Right.assign(t->Biggest().begin(), t->Biggest().end());
      info.KeyCount = t->KeyCount();
      info.OnDiskSize = t->OnDiskSize();
      info.StaleDataSize = t->StaleDataSize();
      info.UncompressedSize = t->UncompressedSize();
      info.MaxVersion = t->MaxVersion();
      info.IndexSz = t->IndexSize();
      info.BloomFilterSize = t->BloomFilterSize();
      out.push_back(std::move(info));
    }
  }
  std::sort(out.begin(), out.end(), [](const TableInfo& a, const TableInfo& b) {
    return a.Level != b.Level ? a.Level < b.Level : a.ID < b.ID;
  });
  return out;
}

std::vector<std::vector<uint8_t>> levelsController::keySplits(int numPerTable,
                                                              std::span<const uint8_t> prefix) const {
  std::vector<std::vector<uint8_t>> splits;
  for (const auto& h : levels_) {
    auto lock = h->readLock();
    for (const auto& t : h->tables(levelHandlerRLocked{})) {
      auto ks = t->KeySplits(numPerTable, prefix);
      splits.insert(splits.end(), std::make_move_iterator(ks.begin()), std::make_move_iterator(ks.end()));
    }
  }
  std::sort(splits.begin(), splits.end(), [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    const size_t n = std::min(a.size(), b.size());
    // An empty vector may have a null data pointer, which memcmp must not get even for zero bytes.
    // On a tie the shorter key comes first, "ab" before "abc".
    const int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
    return c != 0 ? c < 0 : a.size() < b.size();
  });
  return splits;
}

Result<void> levelsController::validate() const {
  for (const auto& h : levels_) {
    if (auto r = h->validate(); !r) return Fail(y::Wrap(r.error(), "Levels Controller"));
  }
  return {};
}

Result<void> levelsController::cleanupLevels() {
  Result<void> first;
  for (const auto& h : levels_) {
    auto r = h->close();
    // Later errors are dropped, but the remaining levels are still closed.
    if (first && !r) first = r;
  }
  return first;
}

Result<void> levelsController::close() {
  auto r = cleanupLevels();
  if (!r) return Fail(y::Wrap(r.error(), "levelsController.Close"));
  return {};
}

}  // namespace kiv::qebdb
