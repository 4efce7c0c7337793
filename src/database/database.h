// The platform's key-value database interfaces. Keys and values are byte
// strings; a database implementation serves every operation, and after
// its Close every operation fails with ErrClosed.
#ifndef KIV_DATABASE_DATABASE_H_
#define KIV_DATABASE_DATABASE_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>
#include <vector>

#include <nlohmann/json.hpp>

#include "database/errors.h"
#include "database/io.h"
#include "errors/error.h"

namespace kiv::database {

using Bytes = std::vector<uint8_t>;
using BytesView = std::span<const uint8_t>;

// Record layout constants shared by the implementations.
inline constexpr uint8_t PutOp = 0;
inline constexpr uint8_t DeleteOp = 1;
inline constexpr int Uint64Size = 8;
inline constexpr int BoolSize = 1;
inline constexpr uint8_t BoolFalse = 0;
inline constexpr uint8_t BoolTrue = 1;
inline constexpr int kvPairOverhead = 8;
inline constexpr int MaxExcessCapacityFactor = 4;
inline constexpr int CapacityReductionFactor = 2;

class KeyValueWriterDeleter {
 public:
  virtual ~KeyValueWriterDeleter() = default;
  virtual Result<void> Delete(BytesView key) = 0;
  virtual Result<void> Put(BytesView key, BytesView value) = 0;
};

// Writes gathered in memory and applied in order by Write. A batch larger
// than one store transaction may carry is split into several commits (see
// the store adapter's NewBatch), and is then not applied atomically.
class Batch {
 public:
  virtual ~Batch() = default;
  virtual Result<void> Delete(BytesView key) = 0;
  // The batch this one wraps; itself when it wraps none.
  virtual Batch& Inner() = 0;
  virtual Result<void> Put(BytesView key, BytesView value) = 0;
  // Hands every gathered operation, in order, to `w`.
  virtual Result<void> Replay(KeyValueWriterDeleter& w) = 0;
  virtual void Reset() = 0;
  // Bytes gathered so far.
  virtual int64_t Size() const = 0;
  virtual Result<void> Write() = 0;
};

// Walks keys in ascending byte order. Key and Value stay valid until the
// next Next or Release.
class Iterator {
 public:
  virtual ~Iterator() = default;
  // The failure that ended the walk, if any.
  virtual Result<void> Error() const = 0;
  virtual BytesView Key() const = 0;
  virtual bool Next() = 0;
  virtual void Release() = 0;
  virtual BytesView Value() const = 0;
};

// One transaction of a database; its writes become visible together.
class Txn {
 public:
  virtual ~Txn() = default;
  virtual Result<void> Delete(BytesView key) = 0;
  // ErrNotFound when absent.
  virtual Result<Bytes> Get(BytesView key) = 0;
  virtual Result<bool> Has(BytesView key) = 0;
  virtual std::unique_ptr<Iterator> NewIterator() = 0;
  virtual std::unique_ptr<Iterator> NewIteratorWithPrefix(BytesView prefix) = 0;
  virtual std::unique_ptr<Iterator> NewIteratorWithStart(BytesView start) = 0;
  virtual Result<void> Put(BytesView key, BytesView value) = 0;
  virtual Result<void> PutWithTTL(BytesView key, BytesView value,
                                  std::chrono::nanoseconds ttl) = 0;
};

class Database {
 public:
  virtual ~Database() = default;
  // Writes everything newer than `since` to `w`; returns the newest
  // version written.
  virtual Result<uint64_t> Backup(Writer& w, uint64_t since) = 0;
  virtual Result<void> Close() = 0;
  virtual Result<void> Compact(BytesView start, BytesView limit) = 0;
  virtual Result<void> Delete(BytesView key) = 0;
  // ErrNotFound when absent.
  virtual Result<Bytes> Get(BytesView key) = 0;
  virtual Result<bool> Has(BytesView key) = 0;
  virtual Result<nlohmann::json> HealthCheck(std::stop_token ctx) = 0;
  // Reads a stream that Backup wrote.
  virtual Result<void> Load(Reader& r) = 0;
  virtual std::unique_ptr<Batch> NewBatch() = 0;
  virtual std::unique_ptr<Iterator> NewIterator() = 0;
  virtual std::unique_ptr<Iterator> NewIteratorWithPrefix(BytesView prefix) = 0;
  virtual std::unique_ptr<Iterator> NewIteratorWithStart(BytesView start) = 0;
  virtual std::unique_ptr<Iterator> NewIteratorWithStartAndPrefix(BytesView start,
                                                                  BytesView prefix) = 0;
  virtual Result<void> Put(BytesView key, BytesView value) = 0;
  virtual Result<void> Sync() = 0;
};

}  // namespace kiv::database

#endif  // KIV_DATABASE_DATABASE_H_
