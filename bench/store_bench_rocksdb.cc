// The RocksDB engine of the store benchmark.
#include <rocksdb/cache.h>
#include <rocksdb/db.h>
#include <rocksdb/filter_policy.h>
#include <rocksdb/options.h>
#include <rocksdb/table.h>
#include <rocksdb/utilities/checkpoint.h>
#include <rocksdb/version.h>
#include <rocksdb/write_batch.h>

#include <chrono>
#include <thread>

#include "store_bench.h"

namespace kiv::storebench {
namespace {

// Runs the benchmark's operations against a RocksDB database held in db_. Open turns the settings
// into options, and the calls that read or write need it to have succeeded. Unlike an engine that
// must watch files to guess at pending work, this one asks the database: Flush waits for
// completion and Settle polls its counters. Backup makes a checkpoint directory and reports its
// size. Statuses become Results, with a missing key reported as false.
class rocksEngine final : public Engine {
 public:
  ~rocksEngine() override { (void)Close(); }

  std::string_view Name() const override { return "rocksdb"; }
  std::string Version() const override {
    return "RocksDB " + std::to_string(ROCKSDB_MAJOR) + "." + std::to_string(ROCKSDB_MINOR) + "." +
           std::to_string(ROCKSDB_PATCH);
  }
  bool IsTable(std::string_view name) const override { return name.ends_with(".sst"); }

  Result<void> Open(const std::string& dir, const Settings& s) override {
    rocksdb::Options o;
    o.create_if_missing = true;
    o.write_buffer_size = static_cast<size_t>(s.memtableBytes);
    o.compression = rocksdb::kSnappyCompression;
    rocksdb::BlockBasedTableOptions t;
    t.block_size = static_cast<size_t>(s.blockBytes);
    // Cache and filter are held by shared pointers that the table factory copies, so the engine
    // needs no fields for them and no order of release.
    t.block_cache = rocksdb::NewLRUCache(static_cast<size_t>(s.blockCacheBytes));
    t.filter_policy.reset(rocksdb::NewBloomFilterPolicy(s.bloomBitsPerKey));
    o.table_factory.reset(rocksdb::NewBlockBasedTableFactory(t));
    rocksdb::DB* db = nullptr;
    auto st = rocksdb::DB::Open(o, dir, &db);
    if (!st.ok()) return Fail(EngineError("rocksdb open", st.ToString()));
    db_.reset(db);
    wo_.sync = s.sync;
    return {};
  }

  Result<void> Close() override {
    // Makes a second Close harmless, including the destructor's after an explicit one.
    if (!db_) return {};
    // Closing explicitly yields a status that deleting the database would drop. The handle is
    // released even when that status is an error.
    auto st = db_->Close();
    db_.reset();
    if (!st.ok()) return Fail(EngineError("rocksdb close", st.ToString()));
    return {};
  }

  Result<void> Write(KeyValues kvs) override {
    rocksdb::Status st;
    // A lone entry skips building a batch; several go into one batch and are applied atomically.
    if (kvs.size() == 1) {
      st = db_->Put(wo_, kvs[0].first, kvs[0].second);
    } else {
      rocksdb::WriteBatch b;
      for (const auto& [k, v] : kvs) b.Put(k, v);
      st = db_->Write(wo_, &b);
    }
    if (!st.ok()) return Fail(EngineError("rocksdb write", st.ToString()));
    return {};
  }

  Result<bool> Get(std::string_view key, std::string* value) override {
    auto st = db_->Get(rocksdb::ReadOptions(), key, value);
    if (st.IsNotFound()) return false;
    if (!st.ok()) return Fail(EngineError("rocksdb get", st.ToString()));
    return true;
  }

  Result<int64_t> Seek(std::string_view key, int nexts, std::string* firstKey, std::string* firstValue) override {
    std::unique_ptr<rocksdb::Iterator> it(db_->NewIterator(rocksdb::ReadOptions()));
    it->Seek(key);
    // Stays -1 when the seek finds nothing. With nexts = 0 only the entry sought is read, so a
    // 16-byte key with a 100-byte value gives 116.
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
    // The loop also ends on a read error, which shows only in the status; without this check a
    // partial sum would pass as a result.
    if (!it->status().ok()) return Fail(EngineError("rocksdb seek", it->status().ToString()));
    return bytes;
  }

  Result<ScanStats> Scan(const Visit& visit) override {
    std::unique_ptr<rocksdb::Iterator> it(db_->NewIterator(rocksdb::ReadOptions()));
    ScanStats s;
    for (it->SeekToFirst(); it->Valid(); it->Next()) {
      ++s.entries;
      s.bytes += static_cast<int64_t>(it->key().size() + it->value().size());
      // The views are valid only until the iterator moves, so the visitor must copy what it keeps.
      visit(std::string_view(it->key().data(), it->key().size()), std::string_view(it->value().data(), it->value().size()));
    }
    if (!it->status().ok()) return Fail(EngineError("rocksdb scan", it->status().ToString()));
    return s;
  }

  Result<void> Flush() override {
    rocksdb::FlushOptions fo;
    // Flush returns only after the memtable has been written out, not merely scheduled.
    fo.wait = true;
    auto st = db_->Flush(fo);
    if (!st.ok()) return Fail(EngineError("rocksdb flush", st.ToString()));
    return {};
  }

  void Settle() override {
    // Bounds the wait: after ten minutes Settle returns even with work still running, and the
    // caller is not told.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (std::chrono::steady_clock::now() < deadline) {
      uint64_t busy = 0, v = 0;
      for (const char* p : {"rocksdb.mem-table-flush-pending", "rocksdb.compaction-pending",
                            "rocksdb.num-running-flushes", "rocksdb.num-running-compactions"}) {
        // The four values are summed, so one pending and one running compaction give 2 and another
        // round. A property that cannot be read adds nothing.
        if (db_->GetIntProperty(p, &v)) busy += v;
      }
      if (busy == 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  Result<int64_t> Backup(const std::string& path) override {
    rocksdb::Checkpoint* cp = nullptr;
    auto st = rocksdb::Checkpoint::Create(db_.get(), &cp);
    if (!st.ok()) return Fail(EngineError("rocksdb checkpoint", st.ToString()));
    // Create hands over ownership; taking it here frees the object on the failure path below too.
    std::unique_ptr<rocksdb::Checkpoint> owned(cp);
    // RocksDB creates this directory itself and refuses one that exists. On the same file system
    // it hard-links the tables, so the size returned can far exceed the bytes newly written.
    st = cp->CreateCheckpoint(path);
    if (!st.ok()) return Fail(EngineError("rocksdb checkpoint", st.ToString()));
    return DirBytes(path);
  }

 private:
  std::unique_ptr<rocksdb::DB> db_;
  rocksdb::WriteOptions wo_;  // the WAL on
};

}  // namespace

std::unique_ptr<Engine> NewRocksDBEngine() { return std::make_unique<rocksEngine>(); }

}  // namespace kiv::storebench
