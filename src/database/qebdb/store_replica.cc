/*
 * Adapts a store handle to the interface the replicator works with, keeping no state but the
 * reference to that handle. Backup and load wrap the caller's writer or reader in a callback and
 * leave the streaming to the store. A subscription ties the caller's stop token to the store's own
 * context and filters each batch on its way to the callback. Emptiness is found through a read
 * transaction, and table ids by replaying a manifest file given by path.
 */
#include "database/qebdb/store_replica.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "qebdb/errors.h"
#include "qebdb/iterator.h"
#include "qebdb/iterator_options.h"
#include "qebdb/manifest.h"
#include "qebdb/sync/context.h"
#include "qebdb/txn.h"
#include "qebdb/y/file.h"

namespace kiv::database::qebdb {

namespace store = ::kiv::qebdb;

namespace {

bool isInternal(const pb::KV& kv) {
  const std::string_view p = store::vedadaPrefix;
  return kv.Key.size() >= p.size() && std::equal(p.begin(), p.end(), kv.Key.begin());
}

}  // namespace

StoreReplica::StoreReplica(store::DB& db) : db_(db) {}

uint64_t StoreReplica::MaxVersion() { return db_.MaxVersion(); }

Result<uint64_t> StoreReplica::Backup(database::Writer& w, uint64_t since) {
  return db_.Backup([&w](std::span<const uint8_t> p) { return w.Write(p); }, since);
}

Result<void> StoreReplica::Load(database::Reader& r, int maxPending) {
  return db_.Load([&r](std::span<uint8_t> p) { return r.Read(p); }, maxPending);
}

Result<void> StoreReplica::Subscribe(std::stop_token ctx, ChangeCallback callback,
                                     std::span<const pb::Match> matches, std::function<void()> registered) {
  // Checked here because the store is handed the deliver wrapper, which is set even when the
  // callback is not.
  if (!callback) return Fail(store::ErrNilCallback);
  const store::sync::Context sub = store::sync::Context::WithCancel(store::sync::Context::Background());
  // Runs at once if the stop was already requested. Declared after sub, it is destroyed first, so
  // Cancel cannot reach a context that is gone.
  std::stop_callback cancel(ctx, [&sub] { sub.Cancel(); });
  // The feed also carries the store's own entries (transaction markers,
  // banned namespaces); a replica never sees them.
  auto deliver = [&callback](const pb::KVList& list) -> Result<void> {
    if (std::none_of(list.Kv.begin(), list.Kv.end(), isInternal)) return callback(list);
    pb::KVList user;
    for (const pb::KV& kv : list.Kv) {
      if (!isInternal(kv)) user.Kv.push_back(kv);
    }
    // A batch of internal entries alone is dropped, so the callback is not woken with an empty
    // list.
    if (user.Kv.empty()) return {};
    return callback(user);
  };
  return db_.Subscribe(sub, deliver, matches, std::move(registered));
}

void StoreReplica::HoldDiscardAtOrBelow(uint64_t version) { db_.HoldDiscardAtOrBelow(version); }

void StoreReplica::ReleaseDiscardHold() { db_.ReleaseDiscardHold(); }

std::string StoreReplica::Dir() const {
  const store::Options& o = db_.Opts();
  return o.InMemory ? std::string() : o.Dir;
}

Result<bool> StoreReplica::IsEmpty() {
  bool empty = true;
  auto r = db_.View([&empty](store::Txn& txn) -> Result<void> {
    store::IteratorOptions io = store::DefaultIteratorOptions();
    io.PrefetchValues = false;
    std::unique_ptr<store::Iterator> it = txn.NewIterator(io);
    it->Rewind();
    empty = !it->Valid();
    // An iterator that failed may also be invalid, so without this check a read error could pass
    // for an empty store.
    Result<void> err = it->Err();
    it->Close();
    return err;
  });
  if (!r) return Fail(r.error());
  return empty;
}

Result<std::vector<uint64_t>> StoreReplica::ManifestTables(const std::string& manifestPath) {
  auto fp = store::y::OpenExistingFile(manifestPath, store::y::ReadOnly);
  if (!fp) return Fail(fp.error());
  const store::Options& o = db_.Opts();
  auto replayed = store::ReplayManifestFile(*fp, o.ExternalMagicVersion, o);
  if (!replayed) return Fail(replayed.error());
  std::vector<uint64_t> ids;
  ids.reserve(replayed->manifest.Tables.size());
  for (const auto& [id, tm] : replayed->manifest.Tables) ids.push_back(id);
  // Gives callers ascending ids, whatever order the table map yields.
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace kiv::database::qebdb
