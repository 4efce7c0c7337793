// The compactors of a running store, and compactions on request.
#include <algorithm>
#include <atomic>
#include <compare>
#include <mutex>
#include <thread>

#include "qebdb/db.h"
#include "qebdb/errors.h"
#include "qebdb/y/keys.h"

namespace kiv::qebdb {

namespace {

// Compactor ids of the compactions run on request, apart from the
// compactors' own (0 to NumCompactors - 1) and the close-time one (173).
constexpr int kRangeCompactor = 174;
constexpr int kFlattenCompactor = 175;

int compareBytes(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  const auto c = std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

uint64_t DB::discardAtOrBelow() const {
  return std::min(orc_->discardAtOrBelow(), discardTs_.load(std::memory_order_acquire));
}

void DB::startCompactors() {
  if (opt_.ReadOnly || IsClosed()) return;
  std::lock_guard l(compactorsMu_);
  if (compactors_ || IsClosed()) return;
  compactors_ = std::make_unique<sync::Closer>(1);
  lc_->startCompact(*compactors_);
}

void DB::stopCompactors() {
  std::unique_ptr<sync::Closer> c;
  {
    std::lock_guard l(compactorsMu_);
    c = std::move(compactors_);
  }
  if (c) c->SignalAndWait();
}

Result<void> DB::withCompactorsPaused(const std::function<Result<void>()>& fn) {
  if (IsClosed()) return Fail(ErrDBClosed);
  if (opt_.ReadOnly) return Fail(Errorf("cannot compact a read-only store"));
  std::lock_guard manual(manualCompactMu_);
  stopCompactors();
  Result<void> r = fn();
  startCompactors();
  return r;
}

Result<void> DB::Flatten(int workers) {
  workers = std::max(workers, 1);
  return withCompactorsPaused([this, workers]() -> Result<void> {
    for (;;) {
      if (IsClosed()) return Fail(ErrDBClosed);
      std::vector<int> held;
      for (int i = 0; i < lc_->numLevels(); ++i) {
        if (lc_->level(i).numTables() > 0) held.push_back(i);
      }
      if (held.empty() || (held.size() == 1 && held[0] != 0)) {
        opt_.Infof("All tables consolidated into one level. Flattening done.\n");
        return {};
      }
      // The top level that holds data goes down, up to `workers`
      // compactions of it at a time; each worker goes on until nothing of
      // the level is left for it.
      const int l = held[0];
      std::atomic<int> done{0};
      std::mutex mu;
      Result<void> failed;
      std::vector<std::jthread> ts;
      for (int w = 0; w < workers; ++w) {
        ts.emplace_back([&, w] {
          while (!IsClosed()) {
            auto r = lc_->doCompact(kFlattenCompactor + w,
                                    compactionPriority{.level = l, .score = 1.71, .adjusted = 0, .dropPrefixes = {},
                                                       .t = {}});
            if (r) {
              done.fetch_add(1, std::memory_order_relaxed);
              continue;
            }
            if (!Is(r.error(), errFillTables)) {
              std::lock_guard g(mu);
              if (failed) failed = r;
            }
            return;
          }
        });
      }
      ts.clear();
      if (!failed) return failed;
      // With the compactors paused, a level that holds tables always
      // gives one of the workers a compaction.
      if (done.load(std::memory_order_relaxed) == 0) {
        return Fail(Errorf("flatten: nothing of level {} could be compacted", l));
      }
    }
  });
}

Result<void> DB::CompactRange(std::span<const uint8_t> start, std::span<const uint8_t> limit) {
  return withCompactorsPaused([this, start, limit]() -> Result<void> {
    // Tables numbered from here on are new: level-0 tables flushed since,
    // and last-level tables this call merged already.
    const uint64_t fresh = lc_->reserveFileID();
    const int last = lc_->numLevels() - 1;
    int l = 0;
    const auto chosen = [&](const table::Table& t) {
      if ((l == 0 || l == last) && t.ID() >= fresh) return false;
      if (!start.empty() && compareBytes(y::ParseKey(t.Biggest()), start) < 0) return false;
      if (!limit.empty() && compareBytes(y::ParseKey(t.Smallest()), limit) > 0) return false;
      return true;
    };
    for (; l <= last; ++l) {
      for (;;) {
        if (IsClosed()) return Fail(ErrDBClosed);
        auto r = lc_->compactChosen(kRangeCompactor, l, chosen);
        if (r) continue;
        if (Is(r.error(), errFillTables)) break;
        return r;
      }
    }
    return {};
  });
}

}  // namespace kiv::qebdb
