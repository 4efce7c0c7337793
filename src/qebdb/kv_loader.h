// KVLoader: writes KV records (from a backup stream) into the store in
// large asynchronous batches, with a bounded number of batches in flight.
// Every record is checked as a transaction's write would be, and fails
// with the same errors.
//
//   auto l = db.NewKVLoader(16);
//   for (...) if (auto r = l->Set(std::move(kv)); !r) ...;
//   auto r = l->Finish();
#ifndef KIV_QEBDB_KV_LOADER_H_
#define KIV_QEBDB_KV_LOADER_H_

#include <cstdint>
#include <vector>

#include "errors/error.h"
#include "qebdb/entry.h"
#include "qebdb/pb/kv.h"
#include "qebdb/y/throttle.h"

namespace kiv::qebdb {

class DB;

// The pending entries are sent once their keys and values reach this.
inline constexpr int64_t loaderFlushSize = 100 << 20;

class KVLoader {
 public:
  // maxPendingWrites below 1 counts as 1.
  KVLoader(DB* db, int maxPendingWrites);
  // Waits for the batches in flight.
  ~KVLoader();
  KVLoader(const KVLoader&) = delete;
  KVLoader& operator=(const KVLoader&) = delete;

  // Whether kv may be written: a key that is not empty, outside the
  // reserved prefix and not banned, within the key and value size limits,
  // and a version whose successor exists.
  Result<void> Check(const pb::KV& kv) const;
  // Checks kv and adds it to the pending batch at its own version; may
  // first send the pending batch, and so report an earlier batch's
  // failure.
  Result<void> Set(pb::KV kv);
  // Sends what is pending and waits for every batch; the first error.
  Result<void> Finish();

 private:
  Result<void> send();

  DB* db_;
  y::Throttle throttle_;
  std::vector<Entry> entries_;
  int64_t entriesSize_ = 0;  // the write estimate of entries_
  int64_t totalSize_ = 0;    // the estimate plus the value bytes
};

}  // namespace kiv::qebdb

#endif  // KIV_QEBDB_KV_LOADER_H_
