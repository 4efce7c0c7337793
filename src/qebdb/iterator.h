// Iterator: walks a transaction's view of the store at its read timestamp
// (its own writes, the memtables and every level, merged) in key order or
// reversed, yielding one Item per visible key, or every version with
// AllVersions. Values are read ahead in the background when asked.
//
//   auto it = txn.NewIterator(DefaultIteratorOptions());
//   for (it->Rewind(); it->Valid(); it->Next()) use(*it->Item());
//   it->Close();  // before the transaction is discarded
#ifndef KIV_QEBDB_ITERATOR_H_
#define KIV_QEBDB_ITERATOR_H_

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "errors/error.h"
#include "qebdb/item.h"
#include "qebdb/iterator_options.h"
#include "qebdb/y/iterator.h"

namespace kiv::qebdb {

namespace alloc {
class Allocator;
}

class Txn;
class tableListRef;

class Iterator {
 public:
  ~Iterator();
  Iterator(const Iterator&) = delete;
  Iterator& operator=(const Iterator&) = delete;

  // To the first key at or after key (reversed: at or before it); an empty
  // key means the prefix, or the start.
  void Seek(std::span<const uint8_t> key);
  // To the first key (reversed: the last key) with the prefix.
  void Rewind();
  // There is a current item, with the prefix (equal to it for a key
  // iterator).
  bool Valid() const;
  // Valid, and the current key begins with prefix.
  bool ValidForPrefix(std::span<const uint8_t> prefix) const;
  // The current item, valid until the iterator moves; its key joins the
  // transaction's read set.
  qebdb::Item* Item();
  void Next();
  // Why the iteration ended early: a table that could not be read. No
  // error at a true end.
  Result<void> Err() const;
  // Releases the tables and memtables; waits for the reads ahead. Any
  // number of times.
  void Close();

  // Bytes passed so far (key, value and stored bytes, 2 more per item).
  int64_t scanned = 0;
  // Set by the stream export.
  int ThreadId = 0;
  alloc::Allocator* Alloc = nullptr;

 private:
  friend class Txn;

  struct list {
    qebdb::Item* head = nullptr;
    qebdb::Item* tail = nullptr;
    void push(qebdb::Item* i);
    qebdb::Item* pop();
  };

  // iitr reads the tables of lists, which the iterator keeps until Close.
  Iterator(Txn* txn, std::unique_ptr<y::Iterator> iitr, std::vector<tableListRef> lists, IteratorOptions opt);

  qebdb::Item* newItem();
  void fill(qebdb::Item* item);
  bool parseItem();
  void prefetch();
  // The merge iterator's position may still yield an item: in reverse, or
  // without a prefix, always; else its key must have the prefix.
  bool passesPrefix();
  void setItem(qebdb::Item* item);
  // Takes the step past the item a seek produced going forward, which
  // waits until the merge iterator is next read: a seek that reads one
  // item never moves past it. Next steps past its own item at once.
  void takeStep();

  Txn* txn_;
  std::unique_ptr<y::Iterator> iitr_;
  std::vector<tableListRef> lists_;
  uint64_t readTs_;
  IteratorOptions opt_;
  qebdb::Item* item_ = nullptr;
  list data_;
  list waste_;
  std::vector<uint8_t> lastKey_;
  std::vector<uint8_t> seekKey_;  // the internal key of the last seek
  std::vector<std::unique_ptr<qebdb::Item>> items_;  // every item made, for Close
  bool closed_ = false;
  bool stepDue_ = false;
};

}  // namespace kiv::qebdb

#endif  // KIV_QEBDB_ITERATOR_H_
