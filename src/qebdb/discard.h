// The discard statistics: per value-log file, how many of its bytes are
// known to be garbage. Compaction adds to them, garbage collection picks
// the file with the most. Kept in "DISCARD" in the value directory, mapped:
// 16-byte slots of u64 BE file id and u64 BE discarded bytes, the used
// slots first, sorted by file id, ended by a slot with file id 0.
#ifndef KIV_QEBDB_DISCARD_H_
#define KIV_QEBDB_DISCARD_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "errors/error.h"
#include "qebdb/mmap/mmap.h"
#include "qebdb/options.h"

namespace kiv::qebdb {

inline constexpr char discardFname[] = "DISCARD";
inline constexpr int64_t discardFileSize = 1 << 20;

class discardStats {
 public:
  discardStats(const discardStats&) = delete;
  discardStats& operator=(const discardStats&) = delete;

  // Adds discard bytes for fid and returns its count: 0 leaves it and
  // returns it, a negative count resets it to 0. An unknown fid gets a slot
  // only for a positive count; when the file cannot grow to keep a free
  // slot after it, the count is not recorded (logged) and 0 returned.
  int64_t Update(uint32_t fid, int64_t discard);
  // The file with the largest count (the lowest id among equals); (0, 0)
  // when no count is above zero.
  std::pair<uint32_t, int64_t> MaxDiscard();
  // Every file with a count above zero, the largest count first (the
  // lowest id among equals).
  std::vector<std::pair<uint32_t, int64_t>> ByDiscard();
  // Flushes and unmaps the file.
  Result<void> Close();

  // Used slots (tests).
  int nextEmptySlot();

 private:
  friend Result<std::unique_ptr<discardStats>> InitDiscardStats(const Options& opt);
  explicit discardStats(const Options& opt) : opt_(opt) {}

  size_t maxSlot() const { return file_.Data().size() / 16; }
  uint64_t get(size_t off) const;
  void set(size_t off, uint64_t v);
  void zeroSlot(int slot);
  // Doubles the file until slot fits.
  Result<void> growFor(int slot);
  // Sorts the used slots by file id (at load).
  void sortSlots();

  std::mutex mu_;
  mmap::MmapFile file_;
  Options opt_;
  int nextEmptySlot_ = 0;
};

// Opens or creates DISCARD in opt.ValueDir (1 MiB when new or empty). A
// length that is not a whole number of slots is cut to whole slots; a file
// whose slots are all used grows to make room for the end slot.
Result<std::unique_ptr<discardStats>> InitDiscardStats(const Options& opt);

}  // namespace kiv::qebdb

#endif  // KIV_QEBDB_DISCARD_H_
