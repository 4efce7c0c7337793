// StoreReplica: the replicator's view of an open store handle. It forwards
// to the store's own backup, load and change feed, keeps the store's
// internal entries out of the feed, holds the store's discard timestamp for
// the replicator and reads MANIFEST copies with the store's MANIFEST code.
//
//   auto db = ::kiv::qebdb::Open(opt);
//   StoreReplica store(**db);
//   StartReplicator(slot, store, ctx);
//
// The handle must outlive the replica and stay open while a replicator
// uses it (the adapter stops the replicator before it closes the store).
#ifndef KIV_DATABASE_QEBDB_STORE_REPLICA_H_
#define KIV_DATABASE_QEBDB_STORE_REPLICA_H_

#include <cstdint>
#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "database/io.h"
#include "database/qebdb/replica_store.h"
#include "errors/error.h"
#include "qebdb/db.h"

namespace kiv::database::qebdb {

class StoreReplica final : public ReplicaStore {
 public:
  explicit StoreReplica(::kiv::qebdb::DB& db);
  StoreReplica(const StoreReplica&) = delete;
  StoreReplica& operator=(const StoreReplica&) = delete;

  uint64_t MaxVersion() override;
  Result<uint64_t> Backup(database::Writer& w, uint64_t since) override;
  Result<void> Load(database::Reader& r, int maxPending) override;
  Result<void> Subscribe(std::stop_token ctx, ChangeCallback callback, std::span<const pb::Match> matches,
                         std::function<void()> registered) override;
  void HoldDiscardAtOrBelow(uint64_t version) override;
  void ReleaseDiscardHold() override;
  // The store's directory; empty in memory.
  std::string Dir() const override;
  Result<bool> IsEmpty() override;
  Result<std::vector<uint64_t>> ManifestTables(const std::string& manifestPath) override;

 private:
  ::kiv::qebdb::DB& db_;
};

}  // namespace kiv::database::qebdb

#endif  // KIV_DATABASE_QEBDB_STORE_REPLICA_H_
