/*
 * Keeps a sorted table of per-file garbage counts directly in a memory-mapped file, so an update
 * is a change to mapped bytes and Close flushes them. Loading finds the end slot, makes room for
 * one if needed and sorts the used slots; updates then rely on that order for binary search and
 * preserve it when inserting. The public methods take the mutex, while the slot helpers do not:
 * they need a caller that holds it, or an object not yet shared, as during loading.
 */
#include "qebdb/discard.h"

#include <fcntl.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "qebdb/wrap.h"
#include "qebdb/y/bytes.h"

namespace kiv::qebdb {

uint64_t discardStats::get(size_t off) const { return y::BytesToU64(file_.Data().subspan(off, 8)); }

void discardStats::set(size_t off, uint64_t v) { y::PutU64BE(file_.Data().data() + off, v); }

void discardStats::zeroSlot(int slot) {
  set(static_cast<size_t>(slot) * 16, 0);
  set(static_cast<size_t>(slot) * 16 + 8, 0);
}

Result<void> discardStats::growFor(int slot) {
  int64_t len = static_cast<int64_t>(file_.Data().size());
  // Starts from at least one slot, since doubling a length of 0 would never end. For example, slot
  // 4 in a 64-byte file (slots 0 to 3) needs 128 bytes.
  if (len < 16) len = 16;
  while (static_cast<int64_t>(slot) >= len / 16) len *= 2;
  if (static_cast<size_t>(len) == file_.Data().size()) return {};
  return file_.Truncate(len);
}

// Needs nextEmptySlot_ set, as it covers just the slots below it.
void discardStats::sortSlots() {
  std::vector<std::pair<uint64_t, uint64_t>> slots(static_cast<size_t>(nextEmptySlot_));
  for (size_t i = 0; i < slots.size(); ++i) slots[i] = {get(16 * i), get(16 * i + 8)};
  std::sort(slots.begin(), slots.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t i = 0; i < slots.size(); ++i) {
    set(16 * i, slots[i].first);
    set(16 * i + 8, slots[i].second);
  }
}

int discardStats::nextEmptySlot() {
  std::lock_guard l(mu_);
  return nextEmptySlot_;
}

int64_t discardStats::Update(uint32_t fid, int64_t discard) {
  std::lock_guard l(mu_);
  int lo = 0, hi = nextEmptySlot_;
  // Finds the first slot whose id is not below fid: its own slot when known, else the place to
  // insert it.
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (get(16 * static_cast<size_t>(mid)) < fid) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo < nextEmptySlot_ && get(16 * static_cast<size_t>(lo)) == fid) {
    const size_t off = 16 * static_cast<size_t>(lo) + 8;
    const uint64_t cur = get(off);
    if (discard == 0) return static_cast<int64_t>(cur);
    // The slot stays in use with a count of 0, so nextEmptySlot_ does not drop.
    if (discard < 0) {
      set(off, 0);
      return 0;
    }
    set(off, cur + static_cast<uint64_t>(discard));
    return static_cast<int64_t>(cur + static_cast<uint64_t>(discard));
  }
  if (discard <= 0) return 0;
  // Room for the end slot after the new one comes first, so that a file
  // that cannot grow is left as it was.
  if (auto r = growFor(nextEmptySlot_ + 1); !r) {
    opt_.Errorf("Unable to grow {}, discard of {} bytes for fid {} not recorded: {}", discardFname, discard, fid,
                r.error());
    return 0;
  }
  // Slots after the id's place move up one, keeping the order.
  uint8_t* base = file_.Data().data();
  const size_t at = 16 * static_cast<size_t>(lo);
  // With ids 3 and 9 and a new id 5, lo is 1: the 16 bytes of 9 move from offset 16 to 32, and 5
  // goes to 16.
  std::memmove(base + at + 16, base + at, 16 * static_cast<size_t>(nextEmptySlot_ - lo));
  set(at, fid);
  set(at + 8, static_cast<uint64_t>(discard));
  ++nextEmptySlot_;
  // The insertion used up the old end slot, so a new one is written; loading stops at the first id
  // 0.
  zeroSlot(nextEmptySlot_);
  return discard;
}

std::pair<uint32_t, int64_t> discardStats::MaxDiscard() {
  std::lock_guard l(mu_);
  uint64_t maxFid = 0, maxVal = 0;
  for (size_t i = 0; i < static_cast<size_t>(nextEmptySlot_); ++i) {
    const uint64_t v = get(16 * i + 8);
    // Strictly greater, so among equal counts the first slot wins, which is the lowest id.
    if (v > maxVal) {
      maxVal = v;
      maxFid = get(16 * i);
    }
  }
  return {static_cast<uint32_t>(maxFid), static_cast<int64_t>(maxVal)};
}

std::vector<std::pair<uint32_t, int64_t>> discardStats::ByDiscard() {
  std::vector<std::pair<uint32_t, uint64_t>> used;
  {
    // Held just for the copy; sorting works on the local vector.
    std::lock_guard l(mu_);
    for (size_t i = 0; i < static_cast<size_t>(nextEmptySlot_); ++i) {
      const uint64_t v = get(16 * i + 8);
      if (v > 0) used.emplace_back(static_cast<uint32_t>(get(16 * i)), v);
    }
  }
  // Counts compare as unsigned, as in MaxDiscard.
  std::stable_sort(used.begin(), used.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::pair<uint32_t, int64_t>> out;
  out.reserve(used.size());
  for (const auto& [fid, v] : used) out.emplace_back(fid, static_cast<int64_t>(v));
  return out;
}

Result<void> discardStats::Close() {
  std::lock_guard l(mu_);
  // The file is closed even when the flush fails, and the earlier error is the one reported.
  Result<void> first = file_.Sync();
  auto r = file_.Close(-1);
  if (first && !r) first = r;
  return first;
}

Result<std::unique_ptr<discardStats>> InitDiscardStats(const Options& opt) {
  // The constructor is private, so make_unique cannot reach it.
  std::unique_ptr<discardStats> lf(new discardStats(opt));
  const std::string path = opt.ValueDir + "/" + discardFname;
  auto opened = mmap::OpenMmapFile(path, O_CREAT | O_RDWR, discardFileSize);
  if (!opened) return Fail(wrapf(opened.error(), "while opening file: {}\n", discardFname));
  lf->file_ = std::move(opened->File);

  const size_t len = lf->file_.Data().size();
  if (opened->NewFile) {
    lf->zeroSlot(0);
  } else if (len % 16 != 0) {
    // Only a damaged file has a partial slot: drop it.
    const int64_t fixed = std::max<int64_t>(static_cast<int64_t>(len / 16 * 16), discardFileSize);
    opt.Warningf("{} has length {}, not a whole number of slots: resized to {}\n", discardFname, len, fixed);
    if (auto r = lf->file_.Truncate(fixed); !r) return Fail(wrapf(r.error(), "while opening file: {}\n", discardFname));
    // Length 1048581 is simply cut to 1048576. Length 10 holds no whole slot and becomes 1 MiB, so
    // its leftover bytes are zeroed lest they be read as an id.
    if (fixed > static_cast<int64_t>(len / 16 * 16)) {
      std::fill(lf->file_.Data().begin() + static_cast<ptrdiff_t>(len / 16 * 16), lf->file_.Data().end(), 0);
    }
  }

  const int slots = static_cast<int>(lf->maxSlot());
  int next = slots;
  for (int i = 0; i < slots; ++i) {
    if (lf->get(16 * static_cast<size_t>(i)) == 0) {
      next = i;
      break;
    }
  }
  lf->nextEmptySlot_ = next;
  if (next == slots) {
    // Every slot in use: grow so that the end slot fits instead of
    // overwriting slot 0.
    if (auto r = lf->growFor(next); !r) return Fail(wrapf(r.error(), "while opening file: {}\n", discardFname));
    lf->zeroSlot(next);
  }
  // Comes after nextEmptySlot_ is known and before any Update searches the slots.
  lf->sortSlots();
  opt.Infof("Discard stats nextEmptySlot: {}\n", lf->nextEmptySlot_);
  return lf;
}

}  // namespace kiv::qebdb
