/*
 * Gathers puts and deletions in memory in call order and hands them to the database on Write, or
 * to another writer on Replay.
 */
#include "database/qebdb/batch.h"

#include "database/qebdb/database.h"

namespace kiv::database::qebdb {

Result<void> batch::Delete(BytesView key) {
  // The key is copied, so the caller may reuse its buffer at once.
  ops_.push_back({Bytes(key.begin(), key.end()), {}, true});
  size_ += static_cast<int64_t>(key.size());
  return {};
}

Result<void> batch::Put(BytesView key, BytesView value) {
  ops_.push_back({Bytes(key.begin(), key.end()), Bytes(value.begin(), value.end()), false});
  size_ += static_cast<int64_t>(key.size() + value.size());
  return {};
}

Result<void> batch::Replay(KeyValueWriterDeleter& w) {
  for (const batchOp& op : ops_) {
    // Stops at the first failure; the operations before it have already reached `w`.
    if (auto r = op.del ? w.Delete(op.key) : w.Put(op.key, op.value); !r) return r;
  }
  return {};
}

void batch::Reset() {
  ops_.clear();
  size_ = 0;
}

Result<void> batch::Write() { return db_.writeBatch(ops_); }

}  // namespace kiv::database::qebdb
