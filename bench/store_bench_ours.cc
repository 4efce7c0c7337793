// Our store as an engine of the store benchmark, through its public API.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>

#include "database/qebdb/config.h"
#include "qebdb/db.h"
#include "qebdb/errors.h"
#include "qebdb/iterator.h"
#include "qebdb/options.h"
#include "qebdb/txn.h"
#include "qebdb/y/published.h"
#include "store_bench.h"

namespace kiv::storebench {
namespace {

// Batches a load keeps in flight, as the store's own tools do.
constexpr int maxPendingLoads = 256;

std::span<const uint8_t> bytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

class oursEngine final : public Engine {
 public:
  ~oursEngine() override { (void)Close(); }

  std::string_view Name() const override { return "ours"; }
  std::string Version() const override { return "kiv qebdb"; }
  bool IsTable(std::string_view name) const override { return name.ends_with(".sst"); }

  Result<void> Open(const std::string& dir, const Settings& s) override {
    dir_ = dir;
    settings_ = s;
    auto o = qebdb::DefaultOptions(dir).WithLoggingLevel(qebdb::WARNING);
    if (s.profile == Profile::adapter) {
      // As the database adapter opens it, metrics on.
      database::qebdb::setTunedOptions(o);
    } else {
      o.MemTableSize = s.memtableBytes;
      o.BlockSize = s.blockBytes;
      o.BlockCacheSize = s.blockCacheBytes;
      o.Compression = 1;  // Snappy
      o.BloomFalsePositive = 0.01;
      o.ValueThreshold = s.valueThreshold;
      // Plain puts and gets, as with the peers: no transaction conflicts to track.
      o.DetectConflicts = false;
    }
    o.SyncWrites = s.sync;
    auto db = qebdb::Open(o);
    if (!db) return Fail(db.error());
    db_ = std::move(*db);
    return {};
  }

  Result<void> Close() override {
    if (!db_) return {};
    auto r = db_->Close();
    db_.reset();
    return r;
  }

  Result<void> Write(KeyValues kvs) override {
    auto txn = db_->NewTransaction(true);
    for (const auto& [k, v] : kvs) {
      if (auto r = txn->Set(bytes(k), bytes(v)); !r) return r;
    }
    return txn->Commit();
  }

  Result<bool> Get(std::string_view key, std::string* value) override {
    auto txn = db_->NewTransaction(false);
    auto item = txn->Get(bytes(key));
    if (!item) {
      if (Is(item.error(), qebdb::ErrKeyNotFound)) return false;
      return Fail(item.error());
    }
    auto r = item->Value([&](std::span<const uint8_t> v) -> Result<void> {
      value->assign(reinterpret_cast<const char*>(v.data()), v.size());
      return {};
    });
    if (!r) return Fail(r.error());
    return true;
  }

  Result<int64_t> Seek(std::string_view key, int nexts, std::string* firstKey, std::string* firstValue) override {
    auto txn = db_->NewTransaction(false);
    auto it = txn->NewIterator(iterOpts());
    int64_t n = -1;
    it->Seek(bytes(key));
    auto r = readFrom(*it, nexts + 1, &n, firstKey, firstValue);
    it->Close();
    if (!r) return Fail(r.error());
    return n;
  }

  Result<ScanStats> Scan(const Visit& visit) override {
    auto txn = db_->NewTransaction(false);
    auto it = txn->NewIterator(iterOpts());
    ScanStats s;
    Result<void> r;
    // What the value callback needs, behind one pointer: a callback that
    // captures more than two would be allocated for every entry.
    struct scanState {
      ScanStats* stats;
      const Visit* visit;
      std::span<const uint8_t> key;
    } st{&s, &visit, {}};
    for (it->Rewind(); it->Valid(); it->Next()) {
      ++s.entries;
      auto* item = it->Item();
      st.key = item->Key();
      r = item->Value([p = &st](std::span<const uint8_t> v) -> Result<void> {
        p->stats->bytes += static_cast<int64_t>(v.size());
        (*p->visit)(text(p->key), text(v));
        return {};
      });
      if (!r) break;
      s.bytes += static_cast<int64_t>(st.key.size());
    }
    if (r) r = it->Err();
    it->Close();
    if (!r) return Fail(r.error());
    return s;
  }

  Result<int64_t> Backup(const std::string& path) override {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "wbx"), std::fclose);
    if (!f) return Fail(Errorf("create {}: {}", path, std::strerror(errno)));
    int64_t n = 0;
    auto r = db_->Backup(
        [&](std::span<const uint8_t> b) -> Result<void> {
          if (std::fwrite(b.data(), 1, b.size(), f.get()) != b.size()) {
            return Fail(Errorf("write {}: {}", path, std::strerror(errno)));
          }
          n += static_cast<int64_t>(b.size());
          return {};
        },
        0);
    if (!r) return Fail(r.error());
    if (std::fflush(f.get()) != 0) return Fail(Errorf("write {}: {}", path, std::strerror(errno)));
    return n;
  }

  bool CanLoad() const override { return true; }
  Result<int64_t> Load(const std::string& path) override {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!f) return Fail(Errorf("open {}: {}", path, std::strerror(errno)));
    int64_t n = 0;
    auto r = db_->Load(
        [&](std::span<uint8_t> b) -> Result<size_t> {
          size_t got = std::fread(b.data(), 1, b.size(), f.get());
          if (got == 0 && std::ferror(f.get())) return Fail(Errorf("read {}: {}", path, std::strerror(errno)));
          n += static_cast<int64_t>(got);
          return got;
        },
        maxPendingLoads);
    if (!r) return Fail(r.error());
    return n;
  }

  Result<void> Flush() override { return db_->Flush(); }

  int64_t ValueLogBytes() const override { return vlogBytes_.Value(); }

  // The store says nothing about pending flushes or compactions: its levels
  // and files must stop changing.
  void Settle() override {
    WaitUntilQuiet([this] { return db_->LevelsToString() + DirFingerprint(dir_); });
  }

 private:
  static qebdb::IteratorOptions iterOpts() {
    auto o = qebdb::DefaultIteratorOptions();
    o.PrefetchValues = false;  // values are read in the loop, as the peers do
    return o;
  }

  static std::string_view text(std::span<const uint8_t> b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
  }

  // Up to count entries from the iterator's position, the first copied out;
  // *n becomes their bytes (-1 when none).
  static Result<void> readFrom(qebdb::Iterator& it, int count, int64_t* n, std::string* firstKey,
                               std::string* firstValue) {
    for (int i = 0; it.Valid(); ++i, it.Next()) {
      auto* item = it.Item();
      int64_t add = static_cast<int64_t>(item->Key().size());
      if (i == 0) firstKey->assign(text(item->Key()));
      // Two captures: the callback stays in the std::function, unallocated.
      std::string* copy = i == 0 ? firstValue : nullptr;
      auto r = item->Value([&add, copy](std::span<const uint8_t> v) -> Result<void> {
        add += static_cast<int64_t>(v.size());
        if (copy != nullptr) copy->assign(text(v));
        return {};
      });
      if (!r) return r;
      *n = (*n < 0 ? 0 : *n) + add;
      // No step past the last entry read.
      if (i == count - 1) break;
    }
    return it.Err();
  }

  std::string dir_;
  Settings settings_;
  std::unique_ptr<qebdb::DB> db_;
  // The process-wide count of value-log bytes written (metrics are on).
  const qebdb::y::PublishedInt& vlogBytes_ = qebdb::y::PublishInt("vedada_write_bytes_vlog");
};

}  // namespace

std::unique_ptr<Engine> NewOursEngine() { return std::make_unique<oursEngine>(); }

}  // namespace kiv::storebench
