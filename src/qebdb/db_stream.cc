// The store handle's side of the stream export: streams, key ranges and
// size estimates.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "qebdb/db.h"
#include "qebdb/skl/skiplist.h"
#include "qebdb/stream.h"

namespace kiv::qebdb {

namespace {

// Fewer splits than this: take finer ones.
constexpr size_t wantSplits = 32;
// One memtable sample every this many nodes.
constexpr uint64_t memtableSampleEvery = 10000;

// An empty prefix matches every key.
bool hasPrefix(std::span<const uint8_t> key, std::span<const uint8_t> prefix) {
  return key.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), key.begin());
}

bool bytesLess(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace

std::unique_ptr<Stream> DB::NewStream() {
  auto s = std::unique_ptr<Stream>(new Stream(this));
  s->NumGo = static_cast<int>(std::max<int64_t>(opt_.NumStreamWorkers, 1));
  return s;
}

// The caller chooses the read timestamp. It is entered in readMark first, and what Begin returns
// goes to the transaction.
std::unique_ptr<Txn> DB::newTransactionAt(uint64_t readTs) {
  return std::unique_ptr<Txn>(new Txn(this, false, opt_.DetectConflicts, orc_->readMark.Begin(readTs)));
}

// A table counts only when both its ends carry the prefix. For prefix "b", a table from "b1" to
// "c1" adds nothing, so the estimate can fall short.
std::pair<uint64_t, uint64_t> DB::EstimateSize(std::span<const uint8_t> prefix) {
  uint64_t onDisk = 0, uncompressed = 0;
  for (const TableInfo& t : lc_->getTableInfo()) {
    if (hasPrefix(t.Left, prefix) && hasPrefix(t.Right, prefix)) {
      onDisk += t.OnDiskSize;
      uncompressed += t.UncompressedSize;
    }
  }
  return {onDisk, uncompressed};
}

// Split keys cut the whole key space into adjoining ranges, which are then merged by estimated
// size. Splits "b" and "d" give start to "b", "b" to "d" and "d" to the end, an empty bound
// meaning open. numRanges is a target and not a limit.
std::vector<keyRange> DB::Ranges(std::span<const uint8_t> prefix, int numRanges) {
  numRanges = std::max(numRanges, 1);
  const std::vector<TableInfo> tables = lc_->getTableInfo();

  std::vector<std::vector<uint8_t>> splits;
  const int lastLevel = static_cast<int>(opt_.MaxLevels) - 1;
  for (const TableInfo& t : tables) {
    if (t.Level == lastLevel && hasPrefix(t.Right, prefix)) splits.push_back(t.Right);
  }
  if (splits.size() < wantSplits) {
    // Ten tables give 32 / 10 = 3 splits each. No tables count as one, and more than 32 still ask
    // for one each. The result replaces the last level's splits.
    const int perTable = std::max(static_cast<int>(wantSplits) / std::max(static_cast<int>(tables.size()), 1), 1);
    splits = lc_->keySplits(perTable, prefix);
  }
  if (splits.size() < wantSplits) {
    // Writers wait for room meanwhile; the walk is over memory only.
    std::unique_lock l(lock_);
    auto sample = [&](const memTablePtr& mt) {
      skl::Iterator it = mt->sl->NewIterator();
      uint64_t n = 0;
      for (it.SeekToFirst(); it.Valid(); it.Next(), ++n) {
        // n counts all nodes, not just matching ones, so with 25,000 nodes only 0, 10,000 and
        // 20,000 are candidates.
        if (n % memtableSampleEvery == 0 && hasPrefix(it.Key(), prefix)) splits.emplace_back(it.Key().begin(), it.Key().end());
      }
      (void)it.Close();
    };
    for (const memTablePtr& mt : imm_) sample(mt);
    if (mt_) sample(mt_);
  }
  std::sort(splits.begin(), splits.end(), bytesLess);
  // Equal splits would only make empty ranges.
  splits.erase(std::unique(splits.begin(), splits.end()), splits.end());

  std::vector<keyRange> ranges;
  ranges.reserve(splits.size() + 1);
  std::vector<uint8_t> left;
  for (const std::vector<uint8_t>& s : splits) {
    ranges.push_back(keyRange{.left = left, .right = s});
    left = s;
  }
  ranges.push_back(keyRange{.left = left});

  int64_t total = 0;
  for (const TableInfo& t : tables) {
    const keyRange tr{.left = t.Left, .right = t.Right};
    for (keyRange& r : ranges) {
      // Open-ended ranges keep size 0. A table overlapping several bounded ranges counts in full
      // in each, and in total as often.
      if (r.left.empty() || r.right.empty()) continue;
      if (r.overlapsWith(tr)) {
        r.size += t.UncompressedSize;
        total += t.UncompressedSize;
      }
    }
  }
  // Without sizes there is nothing to merge by, so numRanges has no effect here.
  if (total == 0) return ranges;

  const int64_t avg = total / numRanges;
  std::vector<keyRange> merged;
  for (size_t i = 0; i < ranges.size();) {
    keyRange out = ranges[i++];
    // Neighbours join while the sum stays within avg. Sizes 0, 10, 15, 40, 35 with numRanges 4
    // give avg 25 and three ranges of 25, 40 and 35.
    while (i < ranges.size() && out.size + ranges[i].size <= avg) {
      out.right = ranges[i].right;
      out.size += ranges[i].size;
      ++i;
    }
    merged.push_back(std::move(out));
  }
  return merged;
}

}  // namespace kiv::qebdb
