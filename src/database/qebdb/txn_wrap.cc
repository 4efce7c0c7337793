/*
 * Forwards reads, writes and iterator creation to one store transaction, passing keys through
 * keyFor and store errors through mapResult or mapError. The iterators share one set, which end()
 * closes with ErrDiscardedTxn.
 */
#include "database/qebdb/txn_wrap.h"

#include <algorithm>

#include "database/qebdb/keys.h"
#include "qebdb/entry.h"

namespace kiv::database::qebdb {

Result<void> txnWrap::Delete(BytesView key) { return mapResult(tx_.Delete(keyFor(key))); }

Result<Bytes> txnWrap::Get(BytesView key) {
  auto item = tx_.Get(keyFor(key));
  if (!item) return Fail(mapError(std::move(item.error())));
  return mapResult(item->ValueCopy());
}

Result<bool> txnWrap::Has(BytesView key) {
  auto item = tx_.Get(keyFor(key));
  if (item) return true;
  // Only a missing key becomes false; any other failure is returned, so it can't pass for absence.
  if (Is(item.error(), ::kiv::qebdb::ErrKeyNotFound)) return false;
  return Fail(mapError(std::move(item.error())));
}

Result<void> txnWrap::Put(BytesView key, BytesView value) { return mapResult(tx_.Set(keyFor(key), value)); }

Result<void> txnWrap::PutWithTTL(BytesView key, BytesView value, std::chrono::nanoseconds ttl) {
  store::Entry e = store::NewEntry(keyFor(key), value);
  if (ttl <= std::chrono::nanoseconds::zero()) {
    e.ExpiresAt = 1;  // long past, and not 0, which means never
  } else {
    const auto at = std::chrono::system_clock::now() + ttl;
    // Truncated to whole seconds: a ttl of 1.5 s at 100.8 s gives 102.
    e.ExpiresAt = static_cast<uint64_t>(
        std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count()));
  }
  return mapResult(tx_.SetEntry(std::move(e)));
}

std::unique_ptr<database::Iterator> txnWrap::newIterator(BytesView start, BytesView prefix) {
  // Created on first use, so end() has nothing to close when no iterator was requested.
  if (!iters_) iters_ = std::make_shared<iteratorSet>();
  // The caller gets an iterator built from the error, not a null pointer.
  if (tx_.isDiscarded()) return std::make_unique<storeIterator>(kiv::Error(::kiv::qebdb::ErrDiscardedTxn));
  return std::make_unique<storeIterator>(iters_, nullptr, tx_, start, prefix);
}

void txnWrap::end() {
  if (iters_) iters_->closeAll(::kiv::qebdb::ErrDiscardedTxn);
}

}  // namespace kiv::database::qebdb
