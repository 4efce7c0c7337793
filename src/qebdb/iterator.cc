#include "qebdb/iterator.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "qebdb/db.h"
#include "qebdb/level_handler.h"
#include "qebdb/meta.h"
#include "qebdb/txn.h"
#include "qebdb/y/bytes.h"
#include "qebdb/y/fail.h"
#include "qebdb/y/keys.h"

namespace kiv::qebdb {

namespace {

bool hasPrefix(std::span<const uint8_t> key, std::span<const uint8_t> prefix) {
  return key.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), key.begin());
}

bool equalBytes(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// The smallest user key above every key with the prefix; none when the
// prefix is all 0xff bytes.
std::vector<uint8_t> prefixSuccessor(std::span<const uint8_t> prefix) {
  std::vector<uint8_t> s(prefix.begin(), prefix.end());
  while (!s.empty() && s.back() == 0xff) s.pop_back();
  if (!s.empty()) ++s.back();
  return s;
}

}  // namespace

void Iterator::list::push(qebdb::Item* i) {
  i->next_ = nullptr;
  if (tail == nullptr) {
    head = tail = i;
    return;
  }
  tail->next_ = i;
  tail = i;
}

qebdb::Item* Iterator::list::pop() {
  qebdb::Item* i = head;
  if (i == nullptr) return nullptr;
  head = i->next_;
  if (head == nullptr) tail = nullptr;
  i->next_ = nullptr;
  return i;
}

Iterator::Iterator(Txn* txn, std::unique_ptr<y::Iterator> iitr, std::vector<tableListRef> lists,
                   IteratorOptions opt)
    : txn_(txn), iitr_(std::move(iitr)), lists_(std::move(lists)), readTs_(txn->ReadTs()), opt_(std::move(opt)) {}

Iterator::~Iterator() { Close(); }

qebdb::Item* Iterator::newItem() {
  qebdb::Item* item = waste_.pop();
  if (item != nullptr) {
    item->waitPrefetch();
    return item;
  }
  auto made = std::make_unique<qebdb::Item>();
  made->db_ = txn_->db();
  // Only a prefetch waits on an item.
  if (opt_.PrefetchValues) made->wg_ = std::make_unique<sync::WaitGroup>();
  item = made.get();
  items_.push_back(std::move(made));
  return item;
}

void Iterator::fill(qebdb::Item* item) {
  const y::ValueStruct vs = iitr_->Value();
  const std::span<const uint8_t> key = iitr_->Key();
  item->meta_ = vs.Meta;
  item->userMeta_ = vs.UserMeta;
  item->expiresAt_ = vs.ExpiresAt;
  item->version_ = y::ParseTs(key);
  const std::span<const uint8_t> user = y::ParseKey(key);
  item->key_.assign(user.begin(), user.end());
  item->vptr_.assign(vs.Value.begin(), vs.Value.end());
  item->val_.clear();
  item->prefetched_ = false;
  item->err_ = {};
  if (!opt_.PrefetchValues) return;
  if ((item->meta_ & bitValuePointer) == 0) {
    // An inline value needs no read: copying it here is the prefetch.
    item->prefetchValue();
    return;
  }
  item->wg_->Add(1);
  txn_->db()->prefetcher().Submit([item] {
    item->prefetchValue();
    item->wg_->Done();
  });
}

void Iterator::setItem(qebdb::Item* item) {
  if (item_ == nullptr) {
    item_ = item;
  } else {
    data_.push(item);
  }
}

bool Iterator::passesPrefix() {
  if (opt_.Reverse || opt_.Prefix.empty()) return true;
  return hasPrefix(y::ParseKey(iitr_->Key()), opt_.Prefix);
}

bool Iterator::parseItem() {
  const std::span<const uint8_t> key = iitr_->Key();
  // Forward over the newest versions, an older version of the key just
  // yielded is passed over whatever else holds for it: test that first.
  const bool newestOnly = !opt_.AllVersions && !opt_.Reverse;
  if (newestOnly && !lastKey_.empty() && y::SameKey(lastKey_, key)) {
    iitr_->Next();
    return false;
  }
  const bool internal = !key.empty() && key[0] == static_cast<uint8_t>(vedadaPrefix[0]) &&
                        hasPrefix(key, {reinterpret_cast<const uint8_t*>(vedadaPrefix.data()), vedadaPrefix.size()});
  if (!opt_.InternalAccess && internal) {
    iitr_->Next();
    return false;
  }
  const uint64_t version = y::ParseTs(key);
  if (version > readTs_ || (opt_.SinceTs > 0 && version <= opt_.SinceTs)) {
    iitr_->Next();
    return false;
  }
  if (!internal && !txn_->db()->isBanned(key)) {
    iitr_->Next();
    return false;
  }
  if (opt_.AllVersions) {
    qebdb::Item* item = newItem();
    fill(item);
    setItem(item);
    iitr_->Next();
    return true;
  }
  if (newestOnly) {
    // Set before looking at the value, so that older versions of a deleted
    // key stay hidden.
    lastKey_.assign(key.begin(), key.end());
  }
  for (;;) {
    const y::ValueStruct vs = iitr_->Value();
    if (isDeletedOrExpired(vs.Meta, vs.ExpiresAt)) {
      iitr_->Next();
      return false;
    }
    qebdb::Item* item = newItem();
    fill(item);
    if (!opt_.Reverse) {
      stepDue_ = true;
      setItem(item);
      return true;
    }
    iitr_->Next();
    if (!iitr_->Valid()) {
      setItem(item);
      return true;
    }
    // In reverse the versions of a key come oldest first: a next entry of
    // the same key at or below the read timestamp is a newer visible one.
    const std::span<const uint8_t> next = iitr_->Key();
    if (y::ParseTs(next) <= readTs_ && equalBytes(y::ParseKey(next), item->key_)) {
      waste_.push(item);
      continue;
    }
    setItem(item);
    return true;
  }
}

void Iterator::prefetch() {
  // Without value prefetching nothing is gained by parsing ahead: Next
  // parses the next item when it is asked for, and a seek that reads one
  // item parses one.
  const int64_t window = opt_.PrefetchValues && opt_.PrefetchSize > 1 ? opt_.PrefetchSize : 1;
  item_ = nullptr;
  if (!iitr_) return;
  int64_t count = 0;
  for (;;) {
    takeStep();
    if (!iitr_->Valid() || !passesPrefix()) break;
    if (!parseItem()) continue;
    if (++count == window) break;
  }
}

void Iterator::takeStep() {
  if (!stepDue_) return;
  stepDue_ = false;
  iitr_->Next();
}

void Iterator::Seek(std::span<const uint8_t> key) {
  if (!key.empty()) txn_->addReadKey(key);
  while (qebdb::Item* i = data_.pop()) {
    i->waitPrefetch();
    waste_.push(i);
  }
  if (item_ != nullptr) {
    item_->waitPrefetch();
    waste_.push(item_);
    item_ = nullptr;
  }
  lastKey_.clear();
  stepDue_ = false;
  if (!iitr_) return;
  if (key.empty() && opt_.Reverse && !opt_.Prefix.empty() && !opt_.prefixIsKey) {
    // Reversed over a prefix: start behind the last key that has it, not at
    // the prefix itself, which sorts before every longer key with it.
    const std::vector<uint8_t> after = prefixSuccessor(opt_.Prefix);
    if (after.empty()) {
      iitr_->Rewind();
    } else {
      // Every stored version of `after` sorts behind this key.
      iitr_->Seek(y::KeyWithTs(after, UINT64_MAX));
    }
    prefetch();
    return;
  }
  if (key.empty()) key = opt_.Prefix;
  if (key.empty()) {
    iitr_->Rewind();
  } else {
    // The internal key, in a buffer of the iterator's.
    seekKey_.resize(key.size() + 8);
    std::copy(key.begin(), key.end(), seekKey_.begin());
    y::PutU64BE(seekKey_.data() + key.size(), UINT64_MAX - (opt_.Reverse ? 0 : readTs_));
    iitr_->Seek(seekKey_);
  }
  prefetch();
}

void Iterator::Rewind() { Seek({}); }

bool Iterator::Valid() const {
  if (item_ == nullptr) return false;
  if (opt_.prefixIsKey) return equalBytes(item_->key_, opt_.Prefix);
  return hasPrefix(item_->key_, opt_.Prefix);
}

bool Iterator::ValidForPrefix(std::span<const uint8_t> prefix) const {
  return Valid() && hasPrefix(item_->key_, prefix);
}

qebdb::Item* Iterator::Item() {
  qebdb::Item* item = item_;
  if (item != nullptr) txn_->addReadKey(item->key_);
  return item;
}

void Iterator::Next() {
  if (item_ == nullptr) return;
  item_->waitPrefetch();
  scanned += static_cast<int64_t>(item_->key_.size() + item_->val_.size() + item_->vptr_.size() + 2);
  waste_.push(item_);
  item_ = data_.pop();
  if (!iitr_) return;
  takeStep();
  while (iitr_->Valid() && passesPrefix()) {
    if (parseItem()) {
      // A scan reads on: stepping now lets the step's memory fetches
      // overlap the caller's work on this item.
      takeStep();
      break;
    }
  }
}

Result<void> Iterator::Err() const {
  if (!iitr_ || closed_) return {};
  return iitr_->Err();
}

void Iterator::Close() {
  if (closed_) return;
  closed_ = true;
  if (iitr_) {
    if (auto r = iitr_->Close(); !r) txn_->db()->opt().Errorf("Iterator.Close: {}", r.error());
    // Its table iterators point into the lists' tables.
    iitr_.reset();
  }
  for (tableListRef& l : lists_) {
    if (auto r = l.release(); !r) txn_->db()->opt().Errorf("Iterator.Close: {}", r.error());
  }
  for (const auto& i : items_) i->waitPrefetch();
  if (auto r = txn_->db()->vlog().decrIteratorCount(); !r) {
    txn_->db()->opt().Errorf("Iterator.Close: {}", r.error());
  }
  txn_->numIterators.fetch_sub(1, std::memory_order_acq_rel);
}

}  // namespace kiv::qebdb
