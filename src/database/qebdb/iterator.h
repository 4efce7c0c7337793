// The interface Iterator over the store's iterators: keys in ascending byte
// order with a prefix and a start, over a read transaction of its own or
// over a caller's transaction. Its owner (a database or a transaction)
// ends every iterator still open when it closes, so that none reads a
// closed store; such an iterator yields nothing more and reports why.
#ifndef KIV_DATABASE_QEBDB_ITERATOR_H_
#define KIV_DATABASE_QEBDB_ITERATOR_H_

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "database/database.h"
#include "errors/error.h"
#include "qebdb/iterator.h"
#include "qebdb/txn.h"

namespace kiv::database::qebdb {

namespace store = ::kiv::qebdb;

struct iteratorState;

// The open iterators of one owner.
class iteratorSet {
 public:
  // Ends every open iterator, and every later one at birth, with `why`.
  void closeAll(const Error& why);

 private:
  friend class storeIterator;
  // False (and nothing kept) once closed; *why then holds the reason.
  bool add(const std::shared_ptr<iteratorState>& s, std::optional<Error>* why);
  void remove(const iteratorState* s);

  std::mutex mu_;
  std::vector<std::weak_ptr<iteratorState>> live_;
  std::optional<Error> closed_;
};

class storeIterator final : public database::Iterator {
 public:
  // Walks `txn` from max(start, prefix) over the keys with `prefix`; owns
  // the transaction when `owned` holds it.
  storeIterator(std::shared_ptr<iteratorSet> set, std::unique_ptr<store::Txn> owned, store::Txn& txn,
                BytesView start, BytesView prefix);
  // Yields nothing; Error reports `err`.
  explicit storeIterator(kiv::Error err);
  ~storeIterator() override { Release(); }

  Result<void> Error() const override;
  BytesView Key() const override { return key_; }
  bool Next() override;
  void Release() override;
  BytesView Value() const override { return value_; }

 private:
  std::shared_ptr<iteratorSet> set_;
  std::shared_ptr<iteratorState> state_;
  Bytes key_;
  Bytes value_;
};

}  // namespace kiv::database::qebdb

#endif  // KIV_DATABASE_QEBDB_ITERATOR_H_
