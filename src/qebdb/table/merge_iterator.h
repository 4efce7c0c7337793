// MergeIterator: any number of ordered inputs as one ordered sequence,
// built as a balanced tree of two-way merges. Each distinct internal key is
// delivered once, with the value of the input that comes first in the list.
// An input that fails ends the merge, and Err reports it.
#ifndef KIV_QEBDB_TABLE_MERGE_ITERATOR_H_
#define KIV_QEBDB_TABLE_MERGE_ITERATOR_H_

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "errors/error.h"
#include "qebdb/y/iterator.h"

namespace kiv::qebdb::table {

class ConcatIterator;
class Iterator;
class MergeIterator;

// One input of a merge, with its validity and key cached; merge, concat
// and table inputs are called directly rather than through the interface.
struct node {
  bool valid = false;
  bool failed = false;
  std::span<const uint8_t> key;
  y::Iterator* iter = nullptr;
  MergeIterator* merge = nullptr;
  ConcatIterator* concat = nullptr;
  table::Iterator* tbl = nullptr;
  std::unique_ptr<y::Iterator> owned;

  void setIterator(std::unique_ptr<y::Iterator> it);
  void setKey();
  void next();
  void rewind();
  void seek(std::span<const uint8_t> k);
};

class MergeIterator final : public y::Iterator {
 public:
  MergeIterator(std::unique_ptr<y::Iterator> left, std::unique_ptr<y::Iterator> right, bool reverse);

  // Closes both inputs; the left one's error first, wrapped "MergeIterator".
  Result<void> Close() override;
  std::span<const uint8_t> Key() override { return small_->key; }
  void Next() override;
  void Rewind() override;
  void Seek(std::span<const uint8_t> key) override;
  bool Valid() override { return valid(); }
  // The error of the input whose failure ended the merge.
  Result<void> Err() override;
  y::ValueStruct Value() override;

  bool valid() const { return small_->valid && !left_.failed && !right_.failed; }
  std::span<const uint8_t> key() const { return small_->key; }

 private:
  friend void PassOverOlderVersions(y::Iterator* merged, uint64_t readTs);
  // Points small_ at the input that comes first; with passOver, first
  // steps inputs past older versions (see PassOverOlderVersions).
  void fix(bool passOver);
  node* bigger() { return small_ == &left_ ? &right_ : &left_; }

  node left_;
  node right_;
  node* small_;
  bool reverse_;
  bool passOver_ = false;
  uint64_t readTs_ = 0;
};

// None for no input, the input itself for one, else a tree of merges. All
// inputs run in the direction reverse gives.
std::unique_ptr<y::Iterator> NewMergeIterator(std::vector<std::unique_ptr<y::Iterator>> iters, bool reverse);

// For a forward reader of the newest versions at readTs, which reads no
// older version of a key once an entry of it at or below readTs has come
// out: where two inputs of merged meet at versions of one key with the
// newer at or below readTs, a step of the merge also steps the older input
// past it, rather than carry it up to be skipped. Nothing for an input that
// is not a merge, nor in reverse.
void PassOverOlderVersions(y::Iterator* merged, uint64_t readTs);

}  // namespace kiv::qebdb::table

#endif  // KIV_QEBDB_TABLE_MERGE_ITERATOR_H_
