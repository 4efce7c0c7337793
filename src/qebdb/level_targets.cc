// Level size targets, compaction scores and the level summary.
#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "qebdb/levels.h"
#include "qebdb/y/fail.h"

namespace kiv::qebdb {

namespace {

// An overflowing product becomes the int64 limit with the true product's sign, so table sizes
// multiplied level after level stop at the maximum and do not wrap to negative.
int64_t saturatingMul(int64_t a, int64_t b) {
  int64_t out;
  if (__builtin_mul_overflow(a, b, &out)) return (a < 0) != (b < 0) ? std::numeric_limits<int64_t>::min()
                                                                   : std::numeric_limits<int64_t>::max();
  return out;
}

// "%d B" below 10 bytes; else the size in the largest binary unit not above
// it, rounded to one decimal, shown with it only below 10.
std::string humanBytes(int64_t size) {
  static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  if (size < 10) return fmt::format("{} B", size);
  const double s = static_cast<double>(size);
  // The clamp keeps the index within kUnits. For 1536 bytes the ratio of logarithms is about 1.06,
  // so e is 1 and the result is "1.5 KiB".
  int e = std::clamp(static_cast<int>(std::floor(std::log(s) / std::log(1024.0))), 0, 6);
  const double val = std::floor(s / std::pow(1024.0, e) * 10 + 0.5) / 10;
  if (val < 10) return fmt::format("{:.1f} {}", val, kUnits[e]);
  return fmt::format("{:.0f} {}", val, kUnits[e]);
}

}  // namespace

// Works upwards from the last level's size, so sizes must not be empty and LevelSizeMultiplier
// must not be 0. With BaseLevelSize 10 MiB, a multiplier of 10, seven levels and 1000 MiB in level
// 6, the targets are 1000 MiB for level 6, 100 for level 5 and 10 for levels 4 to 1; level 0 keeps
// 0.
targets levelTargetsOf(const Options& opt, std::span<const int64_t> sizes) {
  const size_t L = sizes.size();
  targets t;
  t.targetSz.assign(L, 0);
  t.fileSz.assign(L, 0);
  int64_t dbSize = sizes[L - 1];
  for (size_t i = L - 1; i > 0; --i) {
    const int64_t target = std::max(dbSize, opt.BaseLevelSize);
    t.targetSz[i] = target;
    // The loop climbs from the bottom, so this takes the deepest level whose target is down to
    // BaseLevelSize, level 4 in the example above. A baseLevel of 0 means none found yet.
    if (t.baseLevel == 0 && target <= opt.BaseLevelSize) t.baseLevel = static_cast<int>(i);
    dbSize /= opt.LevelSizeMultiplier;
  }
  int64_t tsz = opt.BaseTableSize;
  for (size_t i = 0; i < L; ++i) {
    if (i == 0) {
      t.fileSz[i] = opt.MemTableSize;
    } else if (static_cast<int>(i) <= t.baseLevel) {
      t.fileSz[i] = tsz;
    } else {
      // Growth starts below the base level: with base level 4, BaseTableSize 2 MiB and
      // TableSizeMultiplier 2, levels 1 to 4 get 2 MiB, level 5 gets 4 and level 6 gets 8. Moving
      // baseLevel further down leaves these sizes as they are.
      tsz = saturatingMul(tsz, opt.TableSizeMultiplier);
      t.fileSz[i] = tsz;
    }
  }
  // A store so large that even level 1's target is above BaseLevelSize
  // still compacts level 0 into level 1, never into level 0 itself.
  if (t.baseLevel == 0) t.baseLevel = 1;
  // Past empty levels, so that level 0 compacts where the data is.
  for (size_t i = static_cast<size_t>(t.baseLevel) + 1; i < L - 1; ++i) {
    if (sizes[i] > 0) break;
    t.baseLevel = static_cast<int>(i);
  }
  const size_t b = static_cast<size_t>(t.baseLevel);
  // If level 4 is the base and empty while level 5 holds 40 of its 100 MiB, the base level becomes
  // 5.
  if (b < L - 1 && sizes[b] == 0 && sizes[b + 1] < t.targetSz[b + 1]) ++t.baseLevel;
  return t;
}

targets levelsController::levelTargets() const {
  std::vector<int64_t> sizes;
  sizes.reserve(levels_.size());
  for (const auto& h : levels_) sizes.push_back(h->getTotalSize());
  return levelTargetsOf(opt_, sizes);
}

std::vector<compactionPriority> levelsController::pickCompactLevels(std::vector<compactionPriority> reuse) const {
  const targets t = levelTargets();
  const size_t L = levels_.size();
  std::vector<compactionPriority> prios = std::move(reuse);
  prios.clear();
  prios.reserve(L);
  auto add = [&](int level, double score) {
    prios.push_back(compactionPriority{.level = level, .score = score, .adjusted = score, .dropPrefixes = {}, .t = t});
  };
  add(0, static_cast<double>(levels_[0]->numTables()) / static_cast<double>(opt_.NumLevelZeroTables));
  for (size_t i = 1; i < L; ++i) {
    const int64_t size = levels_[i]->getTotalSize() - cstatus_.delSize(static_cast<int>(i));
    add(static_cast<int>(i), static_cast<double>(size) / static_cast<double>(t.targetSz[i]));
  }
  y::AssertTrue(prios.size() == L);

  // A level whose lower neighbour is over target waits for it; one whose
  // neighbour has room goes first.
  constexpr double minScore = 0.01;
  size_t prev = 0;
  for (size_t level = static_cast<size_t>(t.baseLevel); level < L; ++level) {
    if (prios[prev].adjusted >= 1.0) {
      // The divisor's adjusted value is still its raw score here. With level 0 at 2.0, a base
      // level at 4.0 brings it down to 0.5, one at 0.5 raises it to 4.0, and one at 0 gives 200
      // through the minScore floor, which also prevents a division by zero.
      prios[prev].adjusted /= prios[level].score >= minScore ? prios[level].adjusted : minScore;
    }
    prev = level;
  }

  std::vector<compactionPriority> out = std::move(prios);
  // Tests score, not adjusted, so a level that waits for its neighbour stays a candidate and only
  // ranks lower. The negated comparison also drops a NaN score, which would break the sort's
  // ordering.
  std::erase_if(out, [L](const compactionPriority& p) {
    return static_cast<size_t>(p.level) >= L - 1 || !(p.score >= 1.0);
  });
  std::sort(out.begin(), out.end(),
            [](const compactionPriority& a, const compactionPriority& b) { return a.adjusted > b.adjusted; });
  return out;
}

std::vector<LevelInfo> levelsController::getLevelInfo() const {
  const targets t = levelTargets();
  const std::vector<compactionPriority> prios = pickCompactLevels({});
  std::vector<LevelInfo> out(levels_.size());
  for (size_t i = 0; i < levels_.size(); ++i) {
    const levelHandler& h = *levels_[i];
    LevelInfo& info = out[i];
    {
      auto lock = h.readLock();
      info.Level = h.level;
      info.NumTables = static_cast<int>(h.tables(levelHandlerRLocked{}).size());
    }
    info.Size = h.getTotalSize();
    info.StaleDatSize = h.getTotalStaleSize();
    info.TargetSize = t.targetSz[i];
    info.TargetFileSize = t.fileSz[i];
    info.IsBaseLevel = t.baseLevel == static_cast<int>(i);
  }
  // The candidates are no longer in level order, so each is placed by its level number. Levels
  // under target and the last level are not among them and keep 0 in both score fields.
  for (const compactionPriority& p : prios) {
    out[static_cast<size_t>(p.level)].Score = p.score;
    out[static_cast<size_t>(p.level)].Adjusted = p.adjusted;
  }
  return out;
}

std::string levelsToString(const std::vector<LevelInfo>& levels) {
  std::string out = "\n";
  for (const LevelInfo& l : levels) {
    out += fmt::format(
        "Level {} [{}]: NumTables: {:02d}. Size: {} of {}. Score: {:.2f}->{:.2f} StaleData: {} Target FileSize: {}\n",
        l.Level, l.IsBaseLevel ? "B" : " ", l.NumTables, humanBytes(l.Size), humanBytes(l.TargetSize), l.Score,
        l.Adjusted, humanBytes(l.StaleDatSize), humanBytes(l.TargetFileSize));
  }
  return out + "Level Done\n";
}

}  // namespace kiv::qebdb
