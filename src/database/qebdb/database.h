// Database: the platform's interface Database over one open store. New
// opens the store with the adapter's tuned options and an optional JSON
// configuration, recovers once from memtable logs that keep the store from
// opening, runs the value-log garbage collection every 300 s, and carries
// the replication start-up (a physical hydrate before the open, the
// automatic start after it). Close stops all of that, waits for it, and
// closes the store; afterwards every operation fails with ErrClosed.
//
// An empty key is stored under emptyKeyPlaceholder (keys.h); the store's
// "Key not found" is ErrNotFound. Keys under the store's reserved prefix
// "!vedada!" are refused by the store.
#ifndef KIV_DATABASE_QEBDB_DATABASE_H_
#define KIV_DATABASE_QEBDB_DATABASE_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "database/database.h"
#include "database/qebdb/batch.h"
#include "database/qebdb/iterator.h"
#include "database/qebdb/replicate_start.h"
#include "database/qebdb/value_log_gc.h"
#include "errors/error.h"
#include "metric/metric.h"
#include "qebdb/db.h"

namespace kiv::database::qebdb {

class Database;

// Opens the store in `file`. With configBytes present (even empty) the
// store's lines reach the platform logger as "[namespace] ..."; absent, the
// store logs nothing. Non-empty configBytes are decoded as a Config and
// applied over the tuned options; a configuration that does not decode is
// ignored with a warning. `metrics` is not used.
Result<std::unique_ptr<Database>> New(const std::string& file, std::optional<BytesView> configBytes,
                                      std::string_view ns, metric::Registerer* metrics);

class Database final : public database::Database {
 public:
  // Closes the database unless closed.
  ~Database() override;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Everything newer than `since` as a backup stream; the newest version
  // written.
  Result<uint64_t> Backup(Writer& w, uint64_t since) override;
  // Succeeds once; later calls fail with ErrClosed.
  Result<void> Close() override;
  // A compaction of the tables overlapping [start, limit]; empty bounds are
  // open.
  Result<void> Compact(BytesView start, BytesView limit) override;
  // A deletion marker for the key (absent keys included).
  Result<void> Delete(BytesView key) override;
  Result<Bytes> Get(BytesView key) override;
  Result<bool> Has(BytesView key) override;
  // {"open": true} while open; ErrClosed after Close.
  Result<nlohmann::json> HealthCheck(std::stop_token ctx) override;
  // Writes a backup stream into the store at its own versions.
  Result<void> Load(Reader& r) override;
  // A batch's Write applies its operations in order in one store
  // transaction when they fit into one. A batch larger than one transaction
  // may carry is not atomic: it is split into several transactions, each
  // committed before the next begins, so readers can see a part of it and
  // a failure part-way leaves the parts committed before it in the store.
  std::unique_ptr<database::Batch> NewBatch() override;
  // Iterators read one snapshot, taken when they are made.
  std::unique_ptr<database::Iterator> NewIterator() override;
  std::unique_ptr<database::Iterator> NewIteratorWithPrefix(BytesView prefix) override;
  std::unique_ptr<database::Iterator> NewIteratorWithStart(BytesView start) override;
  std::unique_ptr<database::Iterator> NewIteratorWithStartAndPrefix(BytesView start, BytesView prefix) override;
  Result<void> Put(BytesView key, BytesView value) override;
  // Every write is already on disk when it returns (SyncWrites is always
  // on), so there is nothing left to sync: only ErrClosed after Close.
  Result<void> Sync() override;

  // The number of keys.
  Result<int64_t> Len();
  // Runs fn in a read-write transaction and commits it when fn succeeds;
  // fn's error is returned and nothing is committed.
  Result<void> Update(const std::function<Result<void>(database::Txn&)>& fn);
  // Starts replication as the environment says (at most once).
  Result<void> StartReplicator(Context ctx);

  const std::string& Path() const { return dbPath_; }
  // The store's validated options.
  const ::kiv::qebdb::Options& StoreOptions() const { return db_->Opts(); }

 private:
  friend Result<std::unique_ptr<Database>> New(const std::string&, std::optional<BytesView>, std::string_view,
                                               metric::Registerer*);
  friend class batch;

  Database(std::string path, std::unique_ptr<::kiv::qebdb::DB> db);
  Result<void> writeBatch(const std::vector<batchOp>& ops);
  std::unique_ptr<database::Iterator> newIterator(BytesView start, BytesView prefix);
  // closeMu held for reading while the database is open; none once Close
  // has begun.
  std::optional<std::shared_lock<std::shared_mutex>> use();

  std::string dbPath_;
  std::unique_ptr<::kiv::qebdb::DB> db_;
  // closeMu, closed, replStarted and repl.
  ReplicationSlot slot_;
  std::atomic<bool> closing_{false};
  std::unique_ptr<ReplicaStore> replica_;
  std::unique_ptr<valueLogGC> gc_;
  std::shared_ptr<iteratorSet> iters_ = std::make_shared<iteratorSet>();
};

// Load's bound on write batches in flight.
inline constexpr int loadMaxPendingWrites = 256;

// Registers "vedadadb" in the database type registry: a creator that opens
// a Database with no configuration bytes and the given namespace.
void Init();

}  // namespace kiv::database::qebdb

#endif  // KIV_DATABASE_QEBDB_DATABASE_H_
