// Shared by the store tests: options with small memtables (so that
// flushes happen often), opening helpers, and plain transactions.
#ifndef KIV_QEBDB_DB_TEST_HELPERS_H_
#define KIV_QEBDB_DB_TEST_HELPERS_H_

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "qebdb/db.h"
#include "qebdb/errors.h"
#include "qebdb/iterator.h"
#include "qebdb/log_test_helpers.h"
#include "qebdb/pb/kv.h"
#include "qebdb/sync/context.h"
#include "qebdb/sync/event.h"
#include "qebdb/txn.h"

namespace kiv::qebdb::testutil {

inline std::span<const uint8_t> S(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }
inline std::string Str(std::span<const uint8_t> b) { return std::string(b.begin(), b.end()); }

// 64 KiB memtables, a 256-byte value threshold, 1 MiB value-log files and
// room for many level-0 tables (nothing compacts them yet).
inline Options StoreOptions(const std::string& dir) {
  Options o = DefaultOptions(dir);
  o.Logger = nullptr;
  o.MemTableSize = 64 << 10;
  o.BaseTableSize = 64 << 10;
  o.ValueThreshold = 256;
  o.ValueLogFileSize = 1 << 20;
  o.BlockCacheSize = 1 << 20;
  o.NumLevelZeroTables = 500;
  o.NumLevelZeroTablesStall = 1000;
  o.NumCompactors = 0;
  return o;
}

inline Options MemoryOptions() {
  Options o = StoreOptions("");
  o.Dir.clear();
  o.ValueDir.clear();
  o.InMemory = true;
  return o;
}

inline std::unique_ptr<DB> MustOpen(const Options& o) {
  auto db = Open(o);
  EXPECT_TRUE(db) << db.error().message();
  return db ? std::move(*db) : nullptr;
}

inline Result<void> Put(DB& db, std::string_view k, std::string_view v) {
  return db.Update([&](Txn& txn) { return txn.Set(S(k), S(v)); });
}

inline Result<void> Del(DB& db, std::string_view k) {
  return db.Update([&](Txn& txn) { return txn.Delete(S(k)); });
}

// The value of k, or the error's text.
inline std::string GetText(DB& db, std::string_view k) {
  std::string out;
  auto r = db.View([&](Txn& txn) -> Result<void> {
    auto item = txn.Get(S(k));
    if (!item) return Fail(item.error());
    auto v = item->ValueCopy();
    if (!v) return Fail(v.error());
    out = Str(*v);
    return {};
  });
  if (!r) return std::string(r.error().message());
  return out;
}

// Every visible key and value, in order.
inline std::map<std::string, std::string> Contents(DB& db) {
  std::map<std::string, std::string> out;
  auto r = db.View([&](Txn& txn) -> Result<void> {
    auto it = txn.NewIterator(DefaultIteratorOptions());
    for (it->Rewind(); it->Valid(); it->Next()) {
      auto v = it->Item()->ValueCopy();
      if (!v) {
        it->Close();
        return Fail(v.error());
      }
      out[Str(it->Item()->Key())] = Str(*v);
    }
    Result<void> err = it->Err();
    it->Close();
    return err;
  });
  EXPECT_TRUE(r) << r.error().message();
  return out;
}

// Records every change the store's feed delivers, in delivery order, from
// its construction (once the subscription is in place) until Stop.
class FeedRecorder {
 public:
  explicit FeedRecorder(DB& db) : ctx_(sync::Context::WithCancel(sync::Context::Background())) {
    DB* d = &db;
    sub_ = std::thread([this, d] {
      (void)d->Subscribe(
          ctx_,
          [this](const pb::KVList& l) -> Result<void> {
            std::lock_guard g(mu_);
            kvs_.insert(kvs_.end(), l.Kv.begin(), l.Kv.end());
            return {};
          },
          std::vector<pb::Match>{pb::Match{}}, [this] { registered_.Set(); });
    });
    registered_.Wait();
  }
  FeedRecorder(const FeedRecorder&) = delete;
  FeedRecorder& operator=(const FeedRecorder&) = delete;
  ~FeedRecorder() { Stop(); }

  // Waits (up to a generous deadline) until at least n records came.
  bool WaitForCount(size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (count() < n) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  // Ends the subscription; what came until then.
  std::vector<pb::KV> Stop() {
    if (sub_.joinable()) {
      ctx_.Cancel();
      sub_.join();
    }
    std::lock_guard g(mu_);
    return kvs_;
  }

 private:
  size_t count() {
    std::lock_guard g(mu_);
    return kvs_.size();
  }

  sync::Context ctx_;
  // A member, not a local: Set may still be waking the waiter when Wait
  // returns.
  sync::Event registered_;
  std::mutex mu_;
  std::vector<pb::KV> kvs_;
  std::thread sub_;
};

}  // namespace kiv::qebdb::testutil

#endif  // KIV_QEBDB_DB_TEST_HELPERS_H_
