// The interface Txn over one store transaction, as Update hands it to its
// function. Iterators made over it end when the transaction does.
#ifndef KIV_DATABASE_QEBDB_TXN_WRAP_H_
#define KIV_DATABASE_QEBDB_TXN_WRAP_H_

#include <chrono>
#include <memory>

#include "database/database.h"
#include "database/qebdb/iterator.h"
#include "qebdb/txn.h"

namespace kiv::database::qebdb {

class txnWrap final : public database::Txn {
 public:
  txnWrap(store::Txn& tx, bool readOnly) : tx_(tx), readOnly_(readOnly) {}
  ~txnWrap() override { end(); }
  txnWrap(const txnWrap&) = delete;
  txnWrap& operator=(const txnWrap&) = delete;

  Result<void> Delete(BytesView key) override;
  // ErrNotFound when absent; the value is a copy.
  Result<Bytes> Get(BytesView key) override;
  Result<bool> Has(BytesView key) override;
  std::unique_ptr<database::Iterator> NewIterator() override { return newIterator({}, {}); }
  std::unique_ptr<database::Iterator> NewIteratorWithPrefix(BytesView prefix) override {
    return newIterator({}, prefix);
  }
  std::unique_ptr<database::Iterator> NewIteratorWithStart(BytesView start) override {
    return newIterator(start, {});
  }
  Result<void> Put(BytesView key, BytesView value) override;
  // The entry expires `ttl` from now (whole seconds, as the store keeps
  // expiry); a ttl that is not positive makes it expire at once.
  Result<void> PutWithTTL(BytesView key, BytesView value, std::chrono::nanoseconds ttl) override;

  bool readOnly() const { return readOnly_; }
  // Ends the iterators made over this transaction; before it is
  // discarded.
  void end();

 private:
  std::unique_ptr<database::Iterator> newIterator(BytesView start, BytesView prefix);

  store::Txn& tx_;
  bool readOnly_;
  std::shared_ptr<iteratorSet> iters_;
};

}  // namespace kiv::database::qebdb

#endif  // KIV_DATABASE_QEBDB_TXN_WRAP_H_
