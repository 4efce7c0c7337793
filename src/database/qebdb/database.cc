/*
 * Adapts one open store to the platform's Database interface. New runs the preparation, opens the
 * store and hands it to a Database together with the garbage collection task and the replica.
 * Operations first take closeMu for reading through use(), then run inside a store transaction or
 * call the store directly, with keys passed through keyFor and store errors through mapError or
 * mapResult. Close takes the same lock for writing, so it starts tearing down only when running
 * operations have let go, and it ends whatever still uses the store before closing the store
 * itself.
 */
#include "database/qebdb/database.h"

#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "database/manager/manager.h"
#include "database/qebdb/config.h"
#include "database/qebdb/keys.h"
#include "database/qebdb/replicate_log.h"
#include "database/qebdb/stale_mem.h"
#include "database/qebdb/store_replica.h"
#include "database/qebdb/txn_wrap.h"
#include "database/qebdb/vedada_logger.h"
#include "qebdb/iterator.h"

namespace kiv::database::qebdb {
namespace {

namespace store = ::kiv::qebdb;

// Opens the store; once, when memtable logs left behind keep it from
// opening, moves them aside and opens again.
Result<std::unique_ptr<store::DB>> openStore(const std::string& file, const store::Options& opt) {
  auto db = store::Open(opt);
  // The store's message text is the only sign of this case, so a change in its wording would turn
  // the retry off. Success and other errors are returned at once.
  if (db || db.error().message().find(".mem already exists") == std::string_view::npos) return db;
  const Error original = db.error();
  logWarn("[qebdb] stale .mem files detected in {}, moving them aside and retrying", file);
  // Leftover logs may lie in the store's directory or in its "db" subdirectory, so both are
  // handled before the second open.
  for (const std::string& dir : {file, (std::filesystem::path(file) / "db").string()}) {
    if (auto r = moveStaleMemFiles(dir); !r) {
      return Fail(Errorf("qebdb: failed to clean stale .mem files in {}: {} (original: {})", dir, r.error(),
                         original.message()));
    }
  }
  // There is no third attempt: whatever this open returns, error or store, goes to the caller.
  return store::Open(opt);
}

}  // namespace

Result<std::unique_ptr<Database>> New(const std::string& file, std::optional<BytesView> configBytes,
                                      std::string_view ns, metric::Registerer*) {
  if (file.empty()) return Fail(Errorf("vedadadb: database path required"));
  store::Options opt = store::DefaultOptions(file);
  opt.Logger = configBytes ? std::make_shared<vedadaLogger>(std::string(ns)) : nullptr;
  // The tuned options are set first so that a decoded configuration can override them.
  setTunedOptions(opt);
  if (configBytes && !configBytes->empty()) {
    auto cfg = decodeConfig(std::string_view(reinterpret_cast<const char*>(configBytes->data()), configBytes->size()));
    if (cfg) {
      applyConfig(*cfg, opt);
    } else {
      logWarn("[qebdb] ignoring configuration that does not decode: {}", cfg.error().message());
    }
  }

  // This has to come before the open, because the store reads the files it finds in the directory
  // at that time.
  maybeHydratePhysicalSnapshot(file);
  auto db = openStore(file, opt);
  if (!db) return Fail(db.error());

  // The constructor is private and New is its friend, so std::make_unique could not call it.
  std::unique_ptr<Database> d(new Database(file, std::move(*db)));
  // The store's locks protect Size and the collection; Close stops the
  // task before the store closes.
  store::DB* s = d->db_.get();
  // The callbacks hold the store pointer, not the Database. They stay valid because Close stops
  // the task before db_ is closed or destroyed. A failed collection run is dropped.
  d->gc_ = std::make_unique<valueLogGC>(
      [s] { return s->Size().second; }, [s](double ratio) { (void)s->RunValueLogGC(ratio); },
      s->Opts().InMemory);
  d->gc_->Start();
  d->replica_ = std::make_unique<StoreReplica>(*d->db_);
  maybeAutoReplicate(d->slot_, *d->replica_);
  return d;
}

Database::Database(std::string path, std::unique_ptr<store::DB> db) : dbPath_(std::move(path)), db_(std::move(db)) {}

Database::~Database() { (void)Close(); }

// The first check turns callers away without touching the lock once Close has begun. The second is
// needed for a caller that passed the first and then waited while Close held the lock. The result
// must be kept alive for the whole operation, since its destruction releases the lock.
std::optional<std::shared_lock<std::shared_mutex>> Database::use() {
  if (closing_.load(std::memory_order_acquire)) return std::nullopt;
  std::shared_lock<std::shared_mutex> l(slot_.closeMu);
  if (slot_.closed) return std::nullopt;
  return l;
}

Result<void> Database::Close() {
  // New operations are turned away first: the lock lets readers overtake a
  // waiting writer, so a busy database would otherwise never close.
  closing_.store(true, std::memory_order_release);
  // From here no operation is running and closed is set under the lock, so a second Close finds it
  // true and returns ErrClosed. The replicator, the collection task and the iterators are ended
  // before db_->Close, as they work on the open store.
  std::unique_lock<std::shared_mutex> l(slot_.closeMu);
  if (slot_.closed) return Fail(ErrClosed);
  slot_.closed = true;
  stopReplicatorLocked(slot_);
  if (gc_) gc_->Stop();
  iters_->closeAll(ErrClosed);
  return db_->Close();
}

Result<Bytes> Database::Get(BytesView key) {
  auto l = use();
  if (!l) return Fail(ErrClosed);
  Bytes out;
  auto r = db_->View([&](store::Txn& txn) -> Result<void> {
    auto item = txn.Get(keyFor(key));
    if (!item) return Fail(item.error());
    // The value is copied out while the transaction is alive, so the returned bytes do not depend
    // on it.
    auto v = item->ValueCopy();
    if (!v) return Fail(v.error());
    out = std::move(*v);
    return {};
  });
  if (!r) return Fail(mapError(std::move(r.error())));
  return out;
}

Result<bool> Database::Has(BytesView key) {
  auto l = use();
  if (!l) return Fail(ErrClosed);
  bool found = false;
  auto r = db_->View([&](store::Txn& txn) -> Result<void> {
    auto item = txn.Get(keyFor(key));
    if (item) {
      found = true;
      return {};
    }
    // An absent key is an answer here, not a failure: found stays false and View succeeds.
    if (Is(item.error(), store::ErrKeyNotFound)) return {};
    return Fail(item.error());
  });
  if (!r) return Fail(mapError(std::move(r.error())));
  return found;
}

// Counts by walking the keys in one read transaction, so the cost grows with the size of the store
// and Close waits for the walk.
Result<int64_t> Database::Len() {
  auto l = use();
  if (!l) return Fail(ErrClosed);
  int64_t n = 0;
  auto r = db_->View([&](store::Txn& txn) -> Result<void> {
    store::IteratorOptions opt = store::DefaultIteratorOptions();
    opt.PrefetchValues = false;  // counting needs no values
    auto it = txn.NewIterator(opt);
    for (it->Rewind(); it->ValidForPrefix(opt.Prefix); it->Next()) ++n;
    // The error is read before the iterator closes and is returned through View, so a walk cut
    // short is not reported as a full count.
    auto err = it->Err();
    it->Close();
    return err;
  });
  if (!r) return Fail(mapError(std::move(r.error())));
  return n;
}

// fn runs with closeMu held for reading. It must work through the transaction it is given and must
// not call Close, which would wait for this very lock.
Result<void> Database::Update(const std::function<Result<void>(database::Txn&)>& fn) {
  auto l = use();
  if (!l) return Fail(ErrClosed);
  std::unique_ptr<store::Txn> tx = db_->NewTransaction(true);
  Result<void> r;
  {
    // The inner scope ends the wrapper before the commit, so nothing made through it outlives the
    // transaction.
    txnWrap w(*tx, false);
    r = fn(w);
  }
  if (r) r = mapResult(tx->Commit());
  tx->Discard();
  return r;
}

Result<void> Database::Put(BytesView key, BytesView value) {
  auto l = use();
  if (!l) return Fail(ErrClosed);
  return mapResult(db_->Update([&](store::Txn& txn) { return txn.Set(keyFor(key), value); }));
}

Result<void> Database::Delete(BytesView key) {
  auto l = use();
  if (!l) return Fail(ErrClosed);
  return mapResult(db_->Update([&](store::Txn& txn) { return txn.Delete(keyFor(key)); }));
}

Result<void> Database::writeBatch(const std::vector<batchOp>& ops) {
  auto l = use();
  if (!l) return Fail(ErrClosed);
  // Tested after use(), so an empty batch still fails with ErrClosed on a closed database.
  if (ops.empty()) return {};
  auto apply = [](store::Txn& txn, const batchOp& op) {
    return op.del ? txn.Delete(keyFor(op.key)) : txn.Set(keyFor(op.key), op.value);
  };
  std::unique_ptr<store::Txn> tx = db_->NewTransaction(true);
  for (const batchOp& op : ops) {
    auto r = apply(*tx, op);
    if (!r && Is(r.error(), store::ErrTxnTooBig)) {
      // Beyond one transaction's limits: what is gathered so far commits
      // first, and the rest goes on in a new transaction.
      if (auto c = tx->Commit(); !c) return Fail(mapError(std::move(c.error())));
      tx = db_->NewTransaction(true);
      // The operation that did not fit is applied again. If operation 501 is refused, 1 to 500
      // commit and 501 opens the next transaction. Should it fail there too, the error is
      // returned.
      r = apply(*tx, op);
    }
    if (!r) return Fail(mapError(std::move(r.error())));
  }
  return mapResult(tx->Commit());
}

std::unique_ptr<database::Batch> Database::NewBatch() { return std::make_unique<batch>(*this); }

std::unique_ptr<database::Iterator> Database::newIterator(BytesView start, BytesView prefix) {
  auto l = use();
  // Callers get no null pointer: on a closed database they receive an iterator that carries
  // ErrClosed.
  if (!l) return std::make_unique<storeIterator>(Error(ErrClosed));
  std::unique_ptr<store::Txn> tx = db_->NewTransaction(false);
  // The reference is taken before tx is moved; moving the unique_ptr leaves the transaction at the
  // same address. The lock is released on return, so an open iterator does not hold up Close,
  // which ends it through iters_.
  store::Txn& ref = *tx;
  return std::make_unique<storeIterator>(iters_, std::move(tx), ref, start, prefix);
}

std::unique_ptr<database::Iterator> Database::NewIterator() { return newIterator({}, {}); }
std::unique_ptr<database::Iterator> Database::NewIteratorWithPrefix(BytesView prefix) {
  return newIterator({}, prefix);
}
std::unique_ptr<database::Iterator> Database::NewIteratorWithStart(BytesView start) { return newIterator(start, {}); }
std::unique_ptr<database::Iterator> Database::NewIteratorWithStartAndPrefix(BytesView start, BytesView prefix) {
  return newIterator(start, prefix);
}

Result<void> Database::Sync() {
  auto l = use();
  if (!l) return Fail(ErrClosed);
  return {};
}

Result<nlohmann::json> Database::HealthCheck(std::stop_token) {
  auto l = use();
  if (!l || db_->IsClosed()) return Fail(ErrClosed);
  return nlohmann::json{{"open", true}};
}

Result<void> Database::Compact(BytesView start, BytesView limit) {
  auto l = use();
  if (!l) return Fail(ErrClosed);
  return mapResult(db_->CompactRange(start, limit));
}

Result<uint64_t> Database::Backup(Writer& w, uint64_t since) {
  auto l = use();
  if (!l) return Fail(ErrClosed);
  return mapResult(db_->Backup([&w](std::span<const uint8_t> p) { return w.Write(p); }, since));
}

Result<void> Database::Load(Reader& r) {
  auto l = use();
  if (!l) return Fail(ErrClosed);
  return mapResult(db_->Load([&r](std::span<uint8_t> p) { return r.Read(p); }, loadMaxPendingWrites));
}

Result<void> Database::StartReplicator(Context ctx) {
  // The qualifier picks the free function; without it the name would find this member.
  return qebdb::StartReplicator(slot_, *replica_, std::move(ctx));
}

void Init() {
  manager::RegisterDatabaseType(
      "vedadadb",
      [](std::string_view path, const manager::Config& cfg,
         metric::Registerer* metrics) -> Result<std::shared_ptr<database::Database>> {
        auto db = New(std::string(path), std::nullopt, cfg.Namespace, metrics);
        if (!db) return Fail(db.error());
        return std::shared_ptr<database::Database>(std::move(*db));
      });
}

}  // namespace kiv::database::qebdb
