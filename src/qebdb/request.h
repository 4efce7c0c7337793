// A write request: the entries of one commit (or load or GC batch) on their
// way through the write pipeline. The value log fills Ptrs, the writer sets
// Err and marks it done, the caller waits. Requests are pooled and
// reference counted: the caller's Wait and, with subscribers, the change
// publisher each drop one reference, and the last returns it to the pool.
#ifndef KIV_QEBDB_REQUEST_H_
#define KIV_QEBDB_REQUEST_H_

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "errors/error.h"
#include "qebdb/entry.h"
#include "qebdb/value_pointer.h"

namespace kiv::qebdb {

class memTable;

// What the owner of a request waits for: its outcome; the writer's role,
// handed to it by the writer before; or the writer's offer to let it put
// its own entries into the memtable. One word, so that waiting takes no
// lock and waking costs a system call only when the owner has gone to
// sleep; the owner spins a little first, as a write is short.
class writeWait {
 public:
  enum class Woken { done, lead, insert };

  // 1 makes the request unwritten; -1 (Done) marks it written. Any other
  // count is a programming error.
  void Add(int64_t delta);
  // Marks the request written and wakes its owner.
  void Done() { Add(-1); }
  // Hands the writer's role to the owner of the unwritten request.
  void Lead();
  // Offers the owner its entries to insert, without waking it: an owner
  // that sleeps leaves them to the writer.
  void OfferInsert();
  bool IsDone() const { return (s_.load(std::memory_order_acquire) & kUnwritten) == 0; }
  // Waits until the request is written, the writer's role is handed over
  // or an insert is offered (both taken when returned).
  Woken WaitForTurn();
  // Waits until the request is written.
  void Wait();

 private:
  static constexpr uint32_t kUnwritten = 1;
  static constexpr uint32_t kLead = 2;
  static constexpr uint32_t kInsert = 4;
  // Waits while the word is v.
  void waitChange(uint32_t v) const;

  std::atomic<uint32_t> s_{0};
};

struct request {
  std::vector<Entry> Entries;
  // One per entry once the value log has written the request; zero for an
  // inline value.
  std::vector<valuePointer> Ptrs;
  writeWait Wg;      // unwritten until the writer is done with it
  Result<void> Err;  // the outcome, set before Wg is done
  std::atomic<int32_t> ref{0};
  // The request's estimated size (entries' sizes summed), for the limits
  // of a batch.
  int64_t size = 0;
  // The commit timestamp of a transaction's request (0 for others): the
  // writer marks it done on the oracle once the outcome is known.
  uint64_t commitTs = 0;
  // The 12-byte encodings of Ptrs, for the memtable.
  std::vector<std::array<uint8_t, vptrSize>> ptrBytes;
  // Set by the writer before it offers the insert: where the entries go,
  // and the count of the batch's inserts left, which the inserter lowers.
  memTable* insertInto = nullptr;
  std::atomic<int32_t>* insertsLeft = nullptr;
  // Taken by whoever inserts the entries, the owner or the writer.
  std::atomic<bool> claimed{false};

  // Empties the entries and pointers and clears the outcome and count (the
  // request must be written).
  void reset();
  void IncrRef() { ref.fetch_add(1, std::memory_order_relaxed); }
  // The reference that leaves the count at 0 or below returns the request
  // to the pool.
  void DecrRef();
  // Waits until the request is written, drops one reference and returns
  // the outcome. A request in the store's write queue is waited for
  // through the store instead (DB::waitForWrite), which writes it when the
  // role falls to its owner.
  Result<void> Wait();
  // The outcome, dropping one reference; the request must be written.
  Result<void> takeResult();
};

// A reset request from the process-wide pool (or a new one).
request* getRequest();

}  // namespace kiv::qebdb

#endif  // KIV_QEBDB_REQUEST_H_
