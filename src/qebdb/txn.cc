/*
 * Runs a transaction from its first read or write to its end. Set, SetEntry and Delete all go
 * through modify, which validates an entry, charges it against the batch limits and buffers it by
 * key. Get and the iterators combine that buffer with the store as of the read timestamp. Commit
 * turns the buffer into one request, stamps and queues it under the oracle's commit lock, and
 * waits for the write after letting the lock go. Every ending passes through finish, which acts
 * only once.
 */
#include "qebdb/txn.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "qebdb/db.h"
#include "qebdb/errors.h"
#include "qebdb/iterator.h"
#include "qebdb/meta.h"
#include "qebdb/panic.h"
#include "qebdb/table/merge_iterator.h"
#include "qebdb/wrap.h"
#include "qebdb/y/bytes.h"
#include "qebdb/y/fail.h"
#include "qebdb/y/keys.h"
#include "qebdb/y/metrics.h"
#include "qebdb/y/text.h"
#include "strconv/quote.h"

namespace kiv::qebdb {

namespace {

// Views the bytes without copying, so the result is valid only as long as they are.
std::string_view asText(std::span<const uint8_t> b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// Meta bits a caller may set on an entry; the others belong to the store.
constexpr uint8_t callerMetaBits = bitDelete | bitDiscardEarlierVersions;

}  // namespace

bool isReservedKey(std::span<const uint8_t> key) { return asText(key).starts_with(vedadaPrefix); }

Error exceedsSize(std::string_view name, int64_t limit, std::span<const uint8_t> data) {
  return Errorf("{} with size {} exceeded {} limit. {}:\n{}", name, data.size(), limit, name,
                y::HexDump(data.first(std::min<size_t>(data.size(), 1024))));
}

Result<void> checkUserWrite(const DB& db, std::span<const uint8_t> key, std::span<const uint8_t> value) {
  const Options& opt = db.Opts();
  if (key.empty()) return Fail(ErrEmptyKey);
  if (isReservedKey(key)) return Fail(ErrInvalidKey);
  if (static_cast<int64_t>(key.size()) > maxKeySize) return Fail(exceedsSize("Key", maxKeySize, key));
  if (static_cast<int64_t>(value.size()) > opt.ValueLogFileSize) {
    return Fail(exceedsSize("Value", opt.ValueLogFileSize, value));
  }
  // This limit comes on top of the value-log one. With a threshold of 100, a value of 100 bytes
  // passes and one of 101 is refused.
  if (opt.InMemory) {
    const int64_t threshold = db.valueThreshold();
    if (static_cast<int64_t>(value.size()) > threshold) return Fail(exceedsSize("Value", threshold, value));
  }
  return db.isBanned(key);
}

pendingWritesIterator::pendingWritesIterator(std::vector<std::shared_ptr<const Entry>> entries, uint64_t readTs,
                                             bool reversed)
    : entries_(std::move(entries)), readTs_(readTs), reversed_(reversed) {
  // Entries must arrive in ascending key order. Reversing them once lets Next and Rewind work by
  // plain index in both directions.
  if (reversed_) std::reverse(entries_.begin(), entries_.end());
}

std::span<const uint8_t> pendingWritesIterator::Key() {
  y::AssertTrue(Valid());
  // The key is rebuilt in key_ on each call, so a returned span is good only until the next call.
  key_ = y::KeyWithTs(entries_[pos_]->Key, readTs_);
  return key_;
}

y::ValueStruct pendingWritesIterator::Value() {
  y::AssertTrue(Valid());
  const Entry& e = *entries_[pos_];
  // A buffered entry has no commit timestamp yet, so it is reported at the read timestamp, in
  // agreement with the suffix Key adds.
  return {e.meta, e.UserMeta, e.ExpiresAt, e.Value, readTs_};
}

void pendingWritesIterator::Seek(std::span<const uint8_t> key) {
  const std::span<const uint8_t> k = y::ParseKey(key);
  const auto less = [](std::span<const uint8_t> a, std::span<const uint8_t> b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
  };
  const auto it = std::partition_point(entries_.begin(), entries_.end(), [&](const std::shared_ptr<const Entry>& e) {
    // Entries before the answer: below k forward, above k reversed.
    return reversed_ ? less(k, e->Key) : less(e->Key, k);
  });
  // With keys a, c and e, seeking d lands on e going forward (index 2) and on c in the reversed
  // order e, c, a (index 1). If no entry qualifies, pos_ equals the size and Valid turns false.
  pos_ = static_cast<size_t>(it - entries_.begin());
}

// The size starts at 21, the 11 bytes of txnKey plus 10, to leave room for the commit marker, just
// as count_ starts at 1. Without conflict detection conflictKeys_ stays null, and modify then
// collects nothing.
Txn::Txn(DB* db, bool update, bool detectConflicts, y::ReadMark::Read read)
    : db_(db), readTs_(read.ts), readSlot_(read.slot), size_(static_cast<int64_t>(txnKey.size()) + 10), update_(update) {
  if (update && detectConflicts) conflictKeys_ = std::make_shared<std::unordered_set<uint64_t>>();
}

// Bypasses Discard, whose Panic over an open iterator would end the process if it left a
// destructor.
Txn::~Txn() { finish(); }

void Txn::awaitReadable() const {
  if (readable_) return;
  db_->orc().waitForCommits(readTs_);
  readable_ = true;
}

void Txn::finish() {
  if (discarded_) return;
  discarded_ = true;
  db_->orc().doneRead(*this);
}

void Txn::Discard() {
  if (discarded_) return;
  // Throwing before finish leaves the transaction live, so it can still be committed or discarded
  // once the iterator is closed.
  if (numIterators.load(std::memory_order_acquire) > 0) {
    throw Panic(Errorf("Unclosed iterator at time of Txn.Discard."));
  }
  finish();
}

// Keeps fingerprints rather than keys, repeats included. Iterators may call this from several
// threads at once, hence the lock; the hashing is done before taking it.
void Txn::addReadKey(std::span<const uint8_t> key) {
  if (!update_) return;
  const uint64_t fp = keyFingerprint(key);
  std::lock_guard l(readsLock_);
  reads_.push_back(fp);
}

Result<void> Txn::Set(std::span<const uint8_t> key, std::span<const uint8_t> value) {
  return modify(NewEntry(key, value));
}

Result<void> Txn::SetEntry(Entry e) {
  // Drops bits such as bitTxn and bitFinTxn, which commitAndSend sets itself. The fields zeroed
  // below may hold leftovers when the caller reuses an entry.
  e.meta &= callerMetaBits;
  e.version = 0;
  e.offset = 0;
  e.hlen = 0;
  e.valThreshold = 0;
  return modify(std::move(e));
}

Result<void> Txn::Delete(std::span<const uint8_t> key) {
  Entry e;
  e.Key.assign(key.begin(), key.end());
  e.meta = bitDelete;
  return modify(std::move(e));
}

Result<void> Txn::checkSize(Entry& e) {
  const int64_t count = count_ + 1;
  // Extra bytes for the version in the key.
  const int64_t size = size_ + e.estimateSizeAndSetThreshold(db_->entryThreshold()) + 10;
  // Both limits are exclusive. The totals change only after the test, so a refused entry leaves
  // the transaction able to commit what it already holds. Writing the same key again is charged
  // again, since nothing is subtracted for the entry it replaces.
  if (count >= db_->opt().maxBatchCount || size >= db_->opt().maxBatchSize) return Fail(ErrTxnTooBig);
  count_ = count;
  size_ = size;
  return {};
}

Result<void> Txn::modify(Entry e) {
  if (!update_) return Fail(ErrReadOnlyTxn);
  if (discarded_) return Fail(ErrDiscardedTxn);
  if (auto r = checkUserWrite(*db_, e.Key, e.Value); !r) return r;
  // Last of the checks because it alone changes state: an entry refused for its key or value must
  // not use up room.
  if (auto r = checkSize(e); !r) return r;
  if (conflictKeys_) conflictKeys_->insert(keyFingerprint(e.Key));
  // The map key is copied before e is moved away. A later write of the same key installs a new
  // entry instead of altering the old one, which an open iterator may still share.
  std::string k(asText(e.Key));
  pendingWrites_.insert_or_assign(std::move(k), std::make_shared<Entry>(std::move(e)));
  return {};
}

Result<Item> Txn::Get(std::span<const uint8_t> key) {
  if (key.empty()) return Fail(ErrEmptyKey);
  if (discarded_) return Fail(ErrDiscardedTxn);
  if (auto r = db_->isBanned(key); !r) return Fail(r.error());

  Item item;
  item.db_ = db_;
  if (update_) {
    if (auto it = pendingWrites_.find(asText(key)); it != pendingWrites_.end()) {
      const Entry& e = *it->second;
      // The search ends here for an own deletion; going on to the store would bring back the
      // committed version it hides.
      if (isDeletedOrExpired(e.meta, e.ExpiresAt)) return Fail(ErrKeyNotFound);
      item.key_.assign(key.begin(), key.end());
      item.vptr_ = e.Value;
      item.meta_ = e.meta;
      item.userMeta_ = e.UserMeta;
      item.expiresAt_ = e.ExpiresAt;
      item.version_ = readTs_;
      return item;
    }
    // Only a read that reaches the store can conflict.
    addReadKey(key);
  }

  // The read was recorded before the lookup, so a key found absent counts too: two transactions
  // that both miss k and then write it conflict.
  awaitReadable();
  auto vs = db_->get(y::KeyWithTs(key, readTs_));
  if (!vs) return Fail(wrapf(vs.error(), "DB::Get key: {}", strconv::Quote(asText(key))));
  if (vs->empty() || isDeletedOrExpired(vs->Meta, vs->ExpiresAt)) return Fail(ErrKeyNotFound);
  item.key_.assign(key.begin(), key.end());
  item.version_ = vs->Version;
  item.meta_ = vs->Meta;
  item.userMeta_ = vs->UserMeta;
  item.expiresAt_ = vs->ExpiresAt;
  item.vptr_ = std::move(vs->Value);
  return item;
}

Result<request*> Txn::commitAndSend() {
  // The request is made before the commit lock; under it the entries only
  // get their version.
  std::vector<Entry> entries;
  entries.reserve(pendingWrites_.size() + 1);
  for (auto& [k, p] : pendingWrites_) {
    // With no iterator left the entry is ours alone and can be moved.
    Entry e = p.use_count() == 1 ? std::move(*p) : *p;
    // Growing the keys now means that only eight bytes per key have to be filled in under the
    // lock.
    e.Key.resize(e.Key.size() + 8);  // the version's place
    e.meta |= bitTxn;
    entries.push_back(std::move(e));
  }
  pendingWrites_.clear();
  Entry marker;
  marker.Key.assign(txnKey.begin(), txnKey.end());
  marker.Key.resize(marker.Key.size() + 8);
  marker.meta = bitFinTxn;
  entries.push_back(std::move(marker));
  request* req = db_->newWriteRequest(std::move(entries));

  oracle& orc = db_->orc();
  // Held from taking the timestamp until the request is queued, so that transactions enter the
  // queue in timestamp order.
  std::lock_guard l(orc.writeChLock);

  const auto [commitTs, conflict] = orc.newCommitTs(*this);
  if (conflict) {
    req->DecrRef();
    return Fail(ErrConflict);
  }

  for (Entry& e : req->Entries) {
    e.version = commitTs;
    // Storing the complement in big-endian makes newer versions sort first bytewise: timestamp 5
    // ends in fa, timestamp 6 in f9. The marker's key is stamped here as well.
    y::PutU64BE(e.Key.data() + e.Key.size() - 8, UINT64_MAX - commitTs);
  }

  // The commit marker, last: its value is the commit timestamp in decimal.
  y::AssertTrue(commitTs != 0);
  // The largest 64-bit value has 20 decimal digits, so the conversion cannot run out of room. No
  // terminator is written; printed.ptr marks the end.
  char ts[20];
  const auto printed = std::to_chars(ts, ts + sizeof ts, commitTs);
  Entry& fin = req->Entries.back();
  fin.Value.assign(ts, printed.ptr);
  fin.version = 0;
  // The request was made while the marker's value was still empty, so its digits are added now.
  req->size += static_cast<int64_t>(fin.Value.size());

  req->commitTs = commitTs;
  if (auto r = db_->sendRequest(req); !r) {
    // No writer will get this request, so the timestamp is marked done here; otherwise readers
    // waiting for commits up to it could be held up.
    orc.doneCommit(commitTs);
    return Fail(r.error());
  }
  return req;
}

Result<void> Txn::Commit() {
  // Tested before discarded_, so an already discarded transaction with nothing buffered commits
  // without error. A live one still throws here if an iterator is open.
  if (pendingWrites_.empty()) {
    Discard();
    return {};
  }
  if (discarded_) return Fail(Errorf("Trying to commit a discarded txn"));
  // The commit ends with a discard, which open iterators forbid: refuse
  // before anything is written rather than after.
  if (numIterators.load(std::memory_order_acquire) > 0) {
    throw Panic(Errorf("Unclosed iterator at time of Txn.Discard."));
  }
  auto sent = commitAndSend();
  if (!sent) {
    // A conflict ends the transaction as well; a retry needs a new one with a fresh read
    // timestamp.
    finish();
    return Fail(sent.error());
  }
  // Outside the commit lock: the write may fall to this thread. The
  // writer marks the commit timestamp done with the outcome.
  Result<void> res = db_->waitForWrite(*sent);
  finish();
  return res;
}

std::unique_ptr<pendingWritesIterator> Txn::newPendingWritesIterator(bool reversed) const {
  if (!update_ || pendingWrites_.empty()) return nullptr;
  std::vector<std::shared_ptr<const Entry>> entries;
  entries.reserve(pendingWrites_.size());
  // The map yields keys in ascending order, as the iterator's constructor expects. Sharing raises
  // the use count, which makes commitAndSend copy an entry that is still shared instead of moving
  // it.
  for (const auto& [k, e] : pendingWrites_) entries.push_back(e);
  return std::make_unique<pendingWritesIterator>(std::move(entries), readTs_, reversed);
}

std::unique_ptr<Iterator> Txn::NewIterator(const IteratorOptions& opt) {
  if (discarded_) throw Panic(ErrDiscardedTxn);
  if (db_->IsClosed()) throw Panic(ErrDBClosed);
  // The wait precedes the gathering of tables, so that commits up to the read timestamp are
  // already written when the sources are collected.
  awaitReadable();
  y::NumIteratorsCreatedAdd(db_->opt().MetricsEnabled, 1);
  // From here on Discard throws until the count falls back to zero.
  numIterators.fetch_add(1, std::memory_order_acq_rel);

  DB::memTables tables = db_->getMemTables();
  db_->vlog().incrIteratorCount();
  std::vector<std::unique_ptr<y::Iterator>> iters;
  // One per source: the own writes, the memtables, each level-0 table, a
  // level each below.
  iters.reserve(1 + tables.tables.size() + db_->lc()->level(0).numTables() +
                static_cast<size_t>(db_->lc()->numLevels()));
  // Own writes carry the read timestamp, so they sort no later than any stored version of the same
  // key this snapshot may see.
  if (auto p = newPendingWritesIterator(opt.Reverse)) iters.push_back(std::move(p));
  for (const memTablePtr& mt : tables.tables) iters.push_back(mt->sl->NewUniIterator(opt.Reverse));
  std::vector<tableListRef> lists = db_->lc()->appendIterators(iters, opt);
  tables.release();
  auto merged = table::NewMergeIterator(std::move(iters), opt.Reverse);
  // Forward over the newest versions, Iterator reads no older version of a
  // key once it has taken one at or below readTs: the merges drop them.
  if (!opt.AllVersions) table::PassOverOlderVersions(merged.get(), readTs_);
  return std::unique_ptr<Iterator>(new Iterator(this, std::move(merged), std::move(lists), opt));
}

std::unique_ptr<Iterator> Txn::NewKeyIterator(std::span<const uint8_t> key, IteratorOptions opt) {
  if (!opt.Prefix.empty()) throw Panic(Errorf("opt.Prefix should be nil for NewKeyIterator."));
  // opt is a copy, so the caller's options stay as they were. The key serves as the prefix, and
  // prefixIsKey narrows it to that key: for "ab", the key "abc" is not returned.
  opt.Prefix.assign(key.begin(), key.end());
  opt.prefixIsKey = true;
  opt.AllVersions = true;
  return NewIterator(opt);
}

}  // namespace kiv::qebdb
