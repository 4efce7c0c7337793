// Item: the one visible version of a key that a read hands out, with its
// key, version and metadata at once and its value read on demand: from the
// item's own copy of the stored bytes, or from the value log.
//
// A value read from the value log is copied into the item before any
// caller's code runs, and the value-log file is let go at once: an item
// never keeps a file held, so a caller may commit (and so rotate the value
// log) from inside Value's function, or while holding items.
#ifndef KIV_QEBDB_ITEM_H_
#define KIV_QEBDB_ITEM_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "errors/error.h"
#include "qebdb/sync/waitgroup.h"

namespace kiv::qebdb {

class DB;
class Iterator;
class Txn;

// The delete bit is set, or the expiry (Unix seconds, 0 never) has passed.
bool isDeletedOrExpired(uint8_t meta, uint64_t expiresAt);

class Item {
 public:
  Item() = default;
  Item(Item&&) = default;
  Item& operator=(Item&&) = default;
  Item(const Item&) = delete;
  Item& operator=(const Item&) = delete;

  // The user key; an iterator's item is valid only until the iterator
  // moves on.
  std::span<const uint8_t> Key() const { return key_; }
  // A copy of the key, in dst's storage.
  std::vector<uint8_t> KeyCopy(std::vector<uint8_t> dst = {}) const;
  uint64_t Version() const { return version_; }
  uint8_t UserMeta() const { return userMeta_; }
  uint64_t ExpiresAt() const { return expiresAt_; }
  bool IsDeletedOrExpired() const { return isDeletedOrExpired(meta_, expiresAt_); }
  // Compaction may drop the versions below this one.
  bool DiscardEarlierVersions() const;
  // "key=%q, version=%d, meta=%x".
  std::string String() const;

  // Calls fn with the value, valid only during the call; fn's error, or
  // the read's (a damaged or missing value-log record is an error, never
  // an empty value).
  Result<void> Value(const std::function<Result<void>(std::span<const uint8_t>)>& fn);
  // A copy of the value, in dst's storage when it is large enough.
  Result<std::vector<uint8_t>> ValueCopy(std::vector<uint8_t> dst = {});

  // Bytes the stored value takes (the value, or its pointer).
  size_t storedSize() const { return vptr_.size(); }
  uint8_t meta() const { return meta_; }

 private:
  friend class Iterator;
  friend class Txn;

  // The value: the item's own copy of an inline one, or one read from the
  // value log into slice_ (no file stays held); the bytes or the read's
  // error.
  Result<std::span<const uint8_t>> yieldItemValue();
  void prefetchValue();
  void waitPrefetch() {
    if (wg_) wg_->Wait();
  }
  // Logs every version of the key after a failed value-log read.
  void logVersions(const Error& err);

  std::vector<uint8_t> key_;
  std::vector<uint8_t> vptr_;  // the stored bytes: the value or its 12-byte pointer
  std::vector<uint8_t> val_;   // the prefetched value
  uint64_t version_ = 0;
  uint64_t expiresAt_ = 0;
  std::vector<uint8_t> slice_;  // reused value buffer
  Item* next_ = nullptr;        // in an iterator's queues
  DB* db_ = nullptr;
  Result<void> err_;  // the prefetch's
  std::unique_ptr<sync::WaitGroup> wg_;  // iterator items: 1 while a prefetch runs
  bool prefetched_ = false;
  uint8_t meta_ = 0;
  uint8_t userMeta_ = 0;
};

}  // namespace kiv::qebdb

#endif  // KIV_QEBDB_ITEM_H_
