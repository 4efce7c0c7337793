// Value-log garbage collection. Values in the value log become garbage when
// their keys are overwritten, deleted or expire and compaction drops the
// pointers to them; compaction counts those bytes per file in the discard
// statistics. One collection (DB::RunValueLogGC) picks the sealed file with
// the most recorded garbage and, when that is a large enough share of the
// file, writes its live values again through the write pipeline (they land
// in the current file and the LSM tree gets new pointers under the same
// keys and versions), makes them durable, and then deletes the old file.
//
// The value log's garbageCh is the collection token: at most one collection
// runs at a time, and none once the store is closing (the waiter takes the
// token for good).
#ifndef KIV_QEBDB_VALUE_GC_H_
#define KIV_QEBDB_VALUE_GC_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

#include "errors/error.h"
#include "qebdb/entry.h"
#include "qebdb/errors.h"
#include "qebdb/logfile.h"
#include "qebdb/sync/closer.h"
#include "qebdb/value_record.h"

namespace kiv::qebdb {

class DB;
class valueLog;

inline constexpr Sentinel ErrGCInMemoryMode{"Cannot run value log GC when the store is opened in memory"};
inline constexpr Sentinel ErrGCReadOnly{"Cannot run value log GC when the store is opened read-only"};
inline constexpr Sentinel ErrInvalidDiscardRatio{"Invalid discard ratio: it must lie strictly between 0 and 1"};

// Takes the token at once (ErrRejected otherwise, also once closing has
// begun) and collects the file pickLog names (ErrNoRewrite when none).
Result<void> runGC(DB& db, double discardRatio);

// Of the sealed files whose recorded garbage is at least discardRatio of
// their size, the one with the most; null when there is none. Counts of
// files that no longer exist are reset on the way.
std::shared_ptr<logFile> pickLog(DB& db, double discardRatio);

// Rewrites the file and, on success, resets its discard count.
Result<void> doRunGC(DB& db, const std::shared_ptr<logFile>& lf);

// Writes the file's live entries again, makes them durable, then retires
// the file (deleted now, or when the last open iterator closes). On failure
// the file stays; entries already written again stay written.
Result<void> rewrite(DB& db, const std::shared_ptr<logFile>& lf);

// True when the entry read from a value-log file is no longer live, given
// the newest record the LSM tree has for its key at or below its version.
bool discardEntry(const Entry& e, const valueRecord& vs);

// Writes items (entries, or groups of them) in slices of at most 1,024
// with write, halving the slice while write fails with ErrTxnTooBig; other
// failures are returned, and a slice that shrinks to nothing fails with
// ErrNoRewrite. loops counts the attempts.
template <class T>
Result<void> writeInSlices(std::vector<T>& items,
                           const std::type_identity_t<std::function<Result<void>(std::vector<T>)>>& write,
                           int& loops) {
  size_t sliceSize = 1024;
  size_t start = 0;
  while (start < items.size()) {
    ++loops;
    if (sliceSize == 0) return Fail(ErrNoRewrite);
    const size_t end = std::min(items.size(), start + sliceSize);
    // A refused slice is tried again smaller, so the write gets a copy.
    std::vector<T> slice(items.begin() + static_cast<ptrdiff_t>(start), items.begin() + static_cast<ptrdiff_t>(end));
    if (auto r = write(std::move(slice)); !r) {
      if (Is(r.error(), ErrTxnTooBig)) {
        sliceSize /= 2;
        continue;
      }
      return r;
    }
    start = end;
  }
  return {};
}

// The garbage-collection waiter: waits for the store's close signal, then
// takes the token (after a running collection ends) and keeps it.
void waitOnGC(valueLog& vlog, sync::Closer& c);

// A test seam: runs in a collection once the moved entries are durable and
// just before the old file is retired. Process-wide; install and remove it
// while no collection runs.
using gcRetireHook = std::function<void(uint32_t fid)>;
class ScopedGCRetireHook {
 public:
  explicit ScopedGCRetireHook(gcRetireHook hook);
  ~ScopedGCRetireHook();
  ScopedGCRetireHook(const ScopedGCRetireHook&) = delete;
  ScopedGCRetireHook& operator=(const ScopedGCRetireHook&) = delete;

 private:
  gcRetireHook hook_;
  const gcRetireHook* prev_;
};

// A test seam: runs in a collection before each batch of moved values is
// checked and written. Process-wide, as the retire hook.
using gcWriteHook = std::function<void(uint32_t fid)>;
class ScopedGCWriteHook {
 public:
  explicit ScopedGCWriteHook(gcWriteHook hook);
  ~ScopedGCWriteHook();
  ScopedGCWriteHook(const ScopedGCWriteHook&) = delete;
  ScopedGCWriteHook& operator=(const ScopedGCWriteHook&) = delete;

 private:
  gcWriteHook hook_;
  const gcWriteHook* prev_;
};

}  // namespace kiv::qebdb

#endif  // KIV_QEBDB_VALUE_GC_H_
