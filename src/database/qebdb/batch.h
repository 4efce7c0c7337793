// The interface Batch of the adapter: writes gathered in memory, applied by
// Write in one store transaction, or, when they exceed what one transaction
// may carry, in several committed one after the other (then not atomically:
// see Database::NewBatch). A batch must not outlive its database.
#ifndef KIV_DATABASE_QEBDB_BATCH_H_
#define KIV_DATABASE_QEBDB_BATCH_H_

#include <cstdint>
#include <vector>

#include "database/database.h"

namespace kiv::database::qebdb {

class Database;

struct batchOp {
  Bytes key;
  Bytes value;
  bool del = false;
};

class batch final : public database::Batch {
 public:
  explicit batch(Database& db) : db_(db) {}

  Result<void> Delete(BytesView key) override;
  database::Batch& Inner() override { return *this; }
  Result<void> Put(BytesView key, BytesView value) override;
  Result<void> Replay(KeyValueWriterDeleter& w) override;
  void Reset() override;
  // Key and value bytes gathered (a deletion counts its key).
  int64_t Size() const override { return size_; }
  Result<void> Write() override;

 private:
  Database& db_;
  std::vector<batchOp> ops_;
  int64_t size_ = 0;
};

}  // namespace kiv::database::qebdb

#endif  // KIV_DATABASE_QEBDB_BATCH_H_
