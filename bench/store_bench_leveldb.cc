// The LevelDB engine of the store benchmark.
#include <leveldb/cache.h>
#include <leveldb/db.h>
#include <leveldb/filter_policy.h>
#include <leveldb/options.h>
#include <leveldb/write_batch.h>

#include "store_bench.h"

namespace kiv::storebench {
namespace {

// Runs the benchmark's operations against a LevelDB database held in db_. Open keeps the directory
// and settings because Flush closes the database and opens it again with them. Calls that read or
// write need a successful Open first, while Close may be repeated. Reads go through a fresh
// iterator or a plain Get, and LevelDB statuses become Results, with a missing key reported as
// false instead of an error.
class levelEngine final : public Engine {
 public:
  ~levelEngine() override { (void)Close(); }

  std::string_view Name() const override { return "leveldb"; }
  std::string Version() const override {
    return "LevelDB " + std::to_string(leveldb::kMajorVersion) + "." + std::to_string(leveldb::kMinorVersion);
  }
  bool IsTable(std::string_view name) const override { return name.ends_with(".ldb") || name.ends_with(".sst"); }

  Result<void> Open(const std::string& dir, const Settings& s) override {
    dir_ = dir;
    settings_ = s;
    wo_.sync = s.sync;
    cache_.reset(leveldb::NewLRUCache(static_cast<size_t>(s.blockCacheBytes)));
    filter_.reset(leveldb::NewBloomFilterPolicy(s.bloomBitsPerKey));
    leveldb::Options o;
    o.create_if_missing = true;
    o.write_buffer_size = static_cast<size_t>(s.memtableBytes);
    o.block_size = static_cast<size_t>(s.blockBytes);
    // Options takes raw pointers and LevelDB does not own them, so cache_ and filter_ must outlive
    // the database.
    o.block_cache = cache_.get();
    o.filter_policy = filter_.get();
    o.compression = leveldb::kSnappyCompression;
    o.max_open_files = 10000;
    leveldb::DB* db = nullptr;
    auto st = leveldb::DB::Open(o, dir, &db);
    if (!st.ok()) return Fail(EngineError("leveldb open", st.ToString()));
    db_.reset(db);
    return {};
  }

  Result<void> Close() override {
    // The database goes first, since it still uses the filter and the cache while shutting down.
    db_.reset();
    filter_.reset();
    cache_.reset();
    return {};
  }

  Result<void> Write(KeyValues kvs) override {
    // One batch makes the entries a single atomic write, with one sync at most however many there
    // are.
    leveldb::WriteBatch b;
    for (const auto& [k, v] : kvs) b.Put(leveldb::Slice(k.data(), k.size()), leveldb::Slice(v.data(), v.size()));
    auto st = db_->Write(wo_, &b);
    if (!st.ok()) return Fail(EngineError("leveldb write", st.ToString()));
    return {};
  }

  Result<bool> Get(std::string_view key, std::string* value) override {
    auto st = db_->Get(leveldb::ReadOptions(), leveldb::Slice(key.data(), key.size()), value);
    if (st.IsNotFound()) return false;
    if (!st.ok()) return Fail(EngineError("leveldb get", st.ToString()));
    return true;
  }

  Result<int64_t> Seek(std::string_view key, int nexts, std::string* firstKey, std::string* firstValue) override {
    std::unique_ptr<leveldb::Iterator> it(db_->NewIterator(leveldb::ReadOptions()));
    it->Seek(leveldb::Slice(key.data(), key.size()));
    // Stays -1 when no entry is at or after key, which tells that case from an empty entry's 0.
    // Otherwise nexts + 1 entries are summed: with nexts = 2 and 10-byte entries, i runs 0, 1, 2
    // and the result is 30.
    int64_t bytes = -1;
    for (int i = 0; it->Valid(); ++i, it->Next()) {
      if (i == 0) {
        firstKey->assign(it->key().data(), it->key().size());
        firstValue->assign(it->value().data(), it->value().size());
      }
      bytes = (bytes < 0 ? 0 : bytes) + static_cast<int64_t>(it->key().size() + it->value().size());
      // No step past the last entry read.
      if (i == nexts) break;
    }
    // Valid() turns false on an error as well as at the end, so only the status tells a short read
    // from a finished one.
    if (!it->status().ok()) return Fail(EngineError("leveldb seek", it->status().ToString()));
    return bytes;
  }

  Result<ScanStats> Scan(const Visit& visit) override {
    std::unique_ptr<leveldb::Iterator> it(db_->NewIterator(leveldb::ReadOptions()));
    ScanStats s;
    for (it->SeekToFirst(); it->Valid(); it->Next()) {
      ++s.entries;
      s.bytes += static_cast<int64_t>(it->key().size() + it->value().size());
      // The views point into the iterator's current entry and hold only until Next(); a visitor
      // that keeps data must copy it.
      visit(std::string_view(it->key().data(), it->key().size()), std::string_view(it->value().data(), it->value().size()));
    }
    if (!it->status().ok()) return Fail(EngineError("leveldb scan", it->status().ToString()));
    return s;
  }

  // LevelDB has no call for it: reopening turns the log into a level-0
  // table.
  Result<void> Flush() override {
    // LevelDB locks its directory, so the old handle must be gone before the reopening.
    if (auto r = Close(); !r) return r;
    return Open(dir_, settings_);
  }

  // LevelDB tells nothing about pending work: its files and level counts
  // must stop changing.
  void Settle() override {
    WaitUntilQuiet([this] {
      std::string stats;
      db_->GetProperty("leveldb.stats", &stats);
      return stats + DirFingerprint(dir_);
    });
  }

 private:
  std::string dir_;
  Settings settings_;
  leveldb::WriteOptions wo_;
  std::unique_ptr<leveldb::Cache> cache_;
  std::unique_ptr<const leveldb::FilterPolicy> filter_;
  // Declared last so that it is destroyed first, before the filter and cache it points to.
  std::unique_ptr<leveldb::DB> db_;
};

}  // namespace

std::unique_ptr<Engine> NewLevelDBEngine() { return std::make_unique<levelEngine>(); }

}  // namespace kiv::storebench
