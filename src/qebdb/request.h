// A write request: the entries of one commit (or load or GC batch) on their
// way through the write pipeline. The value log fills Ptrs, the write task
// sets Err and marks it done, the caller waits. Requests are pooled and
// reference counted: the caller's Wait and, with subscribers, the change
// publisher each drop one reference, and the last returns it to the pool.
#ifndef KIV_QEBDB_REQUEST_H_
#define KIV_QEBDB_REQUEST_H_

#include <atomic>
#include <cstdint>
#include <vector>

#include "errors/error.h"
#include "qebdb/entry.h"
#include "qebdb/sync/waitgroup.h"
#include "qebdb/value_pointer.h"

namespace kiv::qebdb {

struct request {
  std::vector<Entry> Entries;
  // One per entry once the value log has written the request; zero for an
  // inline value.
  std::vector<valuePointer> Ptrs;
  sync::WaitGroup Wg;  // 1 while unwritten
  Result<void> Err;    // the outcome, set before Wg is done
  std::atomic<int32_t> ref{0};

  // Empties the entries and pointers and clears the outcome and count (the
  // wait counter must be at zero).
  void reset();
  void IncrRef() { ref.fetch_add(1, std::memory_order_relaxed); }
  // The reference that leaves the count at 0 or below returns the request
  // to the pool.
  void DecrRef();
  // Waits until the request is written, drops one reference and returns
  // the outcome.
  Result<void> Wait();
};

// A reset request from the process-wide pool (or a new one).
request* getRequest();

}  // namespace kiv::qebdb

#endif  // KIV_QEBDB_REQUEST_H_
