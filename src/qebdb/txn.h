// Transactions: snapshot reads at a read timestamp, and, for update
// transactions, buffered writes that commit together at one commit
// timestamp after an optimistic conflict check (oracle.h). A transaction
// is used by one thread at a time; its iterators' reads may add to its
// read set from other threads.
#ifndef KIV_QEBDB_TXN_H_
#define KIV_QEBDB_TXN_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "errors/error.h"
#include "qebdb/entry.h"
#include "qebdb/item.h"
#include "qebdb/request.h"
#include "qebdb/iterator_options.h"
#include "qebdb/y/iterator.h"
#include "qebdb/y/read_mark.h"

namespace kiv::qebdb {

class DB;
class Iterator;

// The commit marker's key (before its version suffix).
inline constexpr std::string_view txnKey = "!vedada!txn";
// Longest user key a transaction accepts.
inline constexpr int64_t maxKeySize = 65000;

bool isReservedKey(std::span<const uint8_t> key);

// "%s with size %d exceeded %d limit. %s:\n%s", with a hex dump of at most
// the first 1,024 bytes of data.
Error exceedsSize(std::string_view name, int64_t limit, std::span<const uint8_t> data);

class DB;
// The checks, in order and with their errors, that a user write's key and
// value pass: a transaction's writes and a load's records alike.
Result<void> checkUserWrite(const DB& db, std::span<const uint8_t> key, std::span<const uint8_t> value);

// The buffered writes of a transaction as a store iterator: keys ascending
// (descending when reversed), each at the transaction's read timestamp.
class pendingWritesIterator final : public y::Iterator {
 public:
  pendingWritesIterator(std::vector<std::shared_ptr<const Entry>> entries, uint64_t readTs, bool reversed);

  Result<void> Close() override { return {}; }
  std::span<const uint8_t> Key() override;
  void Next() override { ++pos_; }
  void Rewind() override { pos_ = 0; }
  void Seek(std::span<const uint8_t> key) override;
  bool Valid() override { return pos_ < entries_.size(); }
  Result<void> Err() override { return {}; }
  y::ValueStruct Value() override;

 private:
  std::vector<std::shared_ptr<const Entry>> entries_;
  uint64_t readTs_;
  bool reversed_;
  size_t pos_ = 0;
  std::vector<uint8_t> key_;  // the current key with its version suffix
};

class Txn {
 public:
  // Discards, unless already discarded.
  ~Txn();
  Txn(const Txn&) = delete;
  Txn& operator=(const Txn&) = delete;

  // Buffers a write of key (a copy) with value (a copy).
  Result<void> Set(std::span<const uint8_t> key, std::span<const uint8_t> value);
  // Buffers the entry as given: key, value, user meta, expiry, and the
  // discard-earlier-versions bit.
  Result<void> SetEntry(Entry e);
  // Buffers a deletion of key.
  Result<void> Delete(std::span<const uint8_t> key);
  // The key's visible version at the read timestamp: the transaction's own
  // write of it when there is one. ErrKeyNotFound for an absent, deleted or
  // expired key.
  Result<Item> Get(std::span<const uint8_t> key);
  // Writes the buffered entries at a new commit timestamp and waits for
  // the write; ends the transaction. Nothing buffered: no error.
  Result<void> Commit();
  // Ends the transaction; any number of times. With an iterator still open
  // it throws a Panic instead.
  void Discard();

  // Throws a Panic (ErrDiscardedTxn, ErrDBClosed) instead of making an
  // iterator for a discarded transaction or a closing store.
  std::unique_ptr<Iterator> NewIterator(const IteratorOptions& opt);
  // Every version of exactly key. opt must carry no prefix (a Panic).
  std::unique_ptr<Iterator> NewKeyIterator(std::span<const uint8_t> key, IteratorOptions opt);

  // The read timestamp, once everything committed at or below it can be
  // read.
  uint64_t ReadTs() const {
    awaitReadable();
    return readTs_;
  }

  // Internal to the store.
  void addReadKey(std::span<const uint8_t> key);
  // None without a buffered write.
  std::unique_ptr<pendingWritesIterator> newPendingWritesIterator(bool reversed) const;
  bool isUpdate() const { return update_; }
  bool isDiscarded() const { return discarded_; }
  DB* db() const { return db_; }
  std::atomic<int32_t> numIterators{0};

 private:
  friend class DB;
  friend class oracle;
  Txn(DB* db, bool update, bool detectConflicts, y::ReadMark::Read read);

  Result<void> modify(Entry e);
  Result<void> checkSize(Entry& e);
  // The write request of the commit, queued (its writer marks the commit
  // timestamp done); or the send's error.
  Result<request*> commitAndSend();
  // Discard without the open-iterator check (the destructor).
  void finish();
  // Waits, before the first read, until every commit at or below the read
  // timestamp is written: a transaction that only writes never waits.
  void awaitReadable() const;

  DB* db_;
  uint64_t readTs_;
  int32_t readSlot_;  // where the read mark keeps the read
  int64_t size_;
  int64_t count_ = 1;
  bool update_;
  bool discarded_ = false;
  bool doneRead_ = false;
  mutable bool readable_ = false;
  std::mutex readsLock_;
  std::vector<uint64_t> reads_;  // under readsLock_
  std::shared_ptr<std::unordered_set<uint64_t>> conflictKeys_;
  // Iterators share the entries read-only; the commit moves out of those
  // it alone still holds.
  std::map<std::string, std::shared_ptr<Entry>, std::less<>> pendingWrites_;
};

}  // namespace kiv::qebdb

#endif  // KIV_QEBDB_TXN_H_
