/*
 * Serves an item's value from its inline bytes, from the value log or from a finished prefetch.
 * Value and ValueCopy first wait for a running prefetch and use its stored bytes or error; without
 * one they call yieldItemValue, which follows a failed log read with a lookup in the LSM tree.
 * Bytes read that way sit in slice_, so a span of them lasts only until the item's next such read.
 */
#include "qebdb/item.h"

#include <chrono>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "qebdb/db.h"
#include "qebdb/iterator.h"
#include "qebdb/meta.h"
#include "qebdb/panic.h"
#include "qebdb/value_pointer.h"
#include "qebdb/y/keys.h"
#include "strconv/quote.h"

namespace kiv::qebdb {

namespace {

std::string quoted(std::span<const uint8_t> b) {
  return strconv::Quote(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

}  // namespace

bool isDeletedOrExpired(uint8_t meta, uint64_t expiresAt) {
  if (meta & bitDelete) return true;
  if (expiresAt == 0) return false;
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch());
  // The second named by expiresAt already counts as expired.
  return expiresAt <= static_cast<uint64_t>(now.count());
}

std::vector<uint8_t> Item::KeyCopy(std::vector<uint8_t> dst) const {
  dst.assign(key_.begin(), key_.end());
  return dst;
}

bool Item::DiscardEarlierVersions() const { return (meta_ & bitDiscardEarlierVersions) != 0; }

std::string Item::String() const { return fmt::format("key={}, version={}, meta={:x}", quoted(key_), version_, meta_); }

Result<std::span<const uint8_t>> Item::yieldItemValue() {
  if (meta_ == 0 && vptr_.empty()) return std::span<const uint8_t>();
  // An inline value is the item's own copy already.
  if ((meta_ & bitValuePointer) == 0) return std::span<const uint8_t>(vptr_);
  valuePointer vp;
  vp.Decode(vptr_);
  auto v = db_->vlog().Read(vp, key_, version_);
  if (!v) {
    // A value-log collection may have moved the value and deleted its file
    // since the item was found: the LSM tree then holds the same version
    // with the new place.
    auto now = db_->get(y::KeyWithTs(key_, version_));
    // Only a changed place is worth a second try: the same stored bytes would repeat the failed
    // read, and another version is a different value.
    if (now && now->Version == version_ && now->Value != vptr_) {
      if ((now->Meta & bitValuePointer) == 0) {
        // Moved into slice_ because the returned span must outlive now, which ends with this
        // block.
        slice_ = std::move(now->Value);
        return std::span<const uint8_t>(slice_);
      }
      valuePointer moved;
      moved.Decode(now->Value);
      v = db_->vlog().Read(moved, key_, version_);
    }
  }
  if (!v) {
    // If the moved record was tried too, v holds the error of that second read, not of the first.
    logVersions(v.error());
    return Fail(v.error());
  }
  // Copied before the file is let go: nothing of the item keeps it held.
  slice_.assign(v->Value.begin(), v->Value.end());
  v->release();
  return std::span<const uint8_t>(slice_);
}

void Item::logVersions(const Error& err) {
  const Options& opt = db_->opt();
  opt.Errorf("Unable to read: Key: {}, Version : {}, meta: {}, userMeta: {} Error: {}", key_, version_, meta_,
             userMeta_, err);
  if (db_->IsClosed()) return;
  try {
    auto txn = db_->NewTransaction(false);
    IteratorOptions io;
    io.AllVersions = true;
    io.InternalAccess = true;
    // With prefetching on, filling each item would read its value, and a failed read would call
    // logVersions again from within this loop.
    io.PrefetchValues = false;
    auto it = txn->NewKeyIterator(key_, io);
    for (it->Rewind(); it->Valid(); it->Next()) {
      qebdb::Item* i = it->Item();
      valuePointer vp;
      // An inline version's bytes are a value, not a pointer, so vp is then logged as constructed.
      if (i->meta_ & bitValuePointer) vp.Decode(i->vptr_);
      opt.Errorf("Key: {}, Version : {}, meta: {}, userMeta: {} valuePointer: {}", i->key_, i->version_, i->meta_,
                 i->userMeta_, vp);
    }
    it->Close();
    txn->Discard();
  } catch (const Panic&) {
    // The store began closing meanwhile: nothing more to tell.
  }
}

void Item::prefetchValue() {
  auto v = yieldItemValue();
  if (!v) {
    err_ = Fail(v.error());
  } else {
    err_ = {};
    val_.assign(v->begin(), v->end());
  }
  // Set after a failure too, so that Value and ValueCopy report err_ instead of reading again.
  prefetched_ = true;
}

Result<void> Item::Value(const std::function<Result<void>(std::span<const uint8_t>)>& fn) {
  waitPrefetch();
  if (prefetched_) {
    // Without fn, a prefetched item just reports whether its read succeeded.
    if (err_ && fn) return fn(val_);
    return err_;
  }
  auto v = yieldItemValue();
  if (!v) return Fail(v.error());
  if (fn) return fn(*v);
  return {};
}

Result<std::vector<uint8_t>> Item::ValueCopy(std::vector<uint8_t> dst) {
  waitPrefetch();
  if (prefetched_) {
    if (!err_) return Fail(err_.error());
    dst.assign(val_.begin(), val_.end());
    return dst;
  }
  auto v = yieldItemValue();
  if (!v) return Fail(v.error());
  dst.assign(v->begin(), v->end());
  return dst;
}

}  // namespace kiv::qebdb
