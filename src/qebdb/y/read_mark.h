// ReadMark: the read timestamps of the reads still running, and how far
// every read has finished. DoneUntil is below every running read's
// timestamp and never above the newest timestamp a read began at, so
// versions at or below it that a newer one at or below it hides are seen by
// no reader, now or later.
//
// Readers begin and end on many threads at once, so neither takes a shared
// lock: a read holds a slot of its own in a small table (threads start at
// different lines of it), and DoneUntil scans the table. A read publishes a
// timestamp no higher than any DoneUntil returned so far before it takes
// the real one, so a scan that misses it can only have used a bound that
// its timestamp is not below. Reads beyond the table's slots share a
// locked overflow list.
#ifndef KIV_QEBDB_Y_READ_MARK_H_
#define KIV_QEBDB_Y_READ_MARK_H_

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>

namespace kiv::qebdb::y {

class ReadMark {
 public:
  // A running read: its timestamp and where it is kept.
  struct Read {
    uint64_t ts = 0;
    int32_t slot = kNone;
  };
  static constexpr int32_t kNone = -2;      // nothing to end
  static constexpr int32_t kOverflow = -1;  // in the overflow list

  ReadMark() = default;
  ReadMark(const ReadMark&) = delete;
  ReadMark& operator=(const ReadMark&) = delete;

  // Begins a read at next - 1, next read after the read is published.
  Read BeginBelow(const std::atomic<uint64_t>& next);
  // Begins a read at ts, which a running read must keep at or above
  // DoneUntil (a read at an older timestamp is not protected).
  Read Begin(uint64_t ts);
  // Ends r; a Read that holds nothing is ignored.
  void Done(const Read& r);
  // Every read at or below ts counts as finished (at open).
  void SetDoneUntil(uint64_t ts);
  uint64_t DoneUntil() const;

 private:
  static constexpr uint64_t kFree = UINT64_MAX;
  static constexpr int kSlotsPerLine = 8;
  static constexpr int kLines = 32;
  static constexpr int kSlots = kSlotsPerLine * kLines;

  // Takes a slot holding ts, or the overflow list; the read's handle.
  Read take(uint64_t ts);
  // Replaces what r holds with ts.
  void move(Read& r, uint64_t ts);
  void raiseBegun(uint64_t ts);

  struct alignas(64) line {
    std::array<std::atomic<uint64_t>, kSlotsPerLine> slots;
    line() {
      for (auto& s : slots) s.store(kFree, std::memory_order_relaxed);
    }
  };
  std::array<line, kLines> lines_;
  alignas(64) std::atomic<uint64_t> lastBegun_{0};
  // The highest DoneUntil returned: later answers never go below it.
  mutable std::atomic<uint64_t> floor_{0};
  std::mutex overflowMu_;
  std::multiset<uint64_t> overflow_;           // under overflowMu_
  std::atomic<uint64_t> overflowMin_{kFree};   // written under overflowMu_
};

}  // namespace kiv::qebdb::y

#endif  // KIV_QEBDB_Y_READ_MARK_H_
