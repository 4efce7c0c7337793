// ConcatIterator: the tables of one level, which do not overlap, read as one
// sequence. A table iterator is made only when its table is reached.
#ifndef KIV_QEBDB_TABLE_CONCAT_ITERATOR_H_
#define KIV_QEBDB_TABLE_CONCAT_ITERATOR_H_

#include <memory>
#include <span>
#include <vector>

#include "errors/error.h"
#include "qebdb/table/iterator.h"
#include "qebdb/table/table.h"
#include "qebdb/y/iterator.h"

namespace kiv::qebdb::table {

class ConcatIterator final : public y::Iterator {
 public:
  // tables in ascending key order, whatever the direction; takes a
  // reference on each.
  ConcatIterator(std::vector<TablePtr> tables, int options);
  // As above, without references: the caller keeps the tables.
  ConcatIterator(std::span<const TablePtr> tables, int options, borrowed);
  ~ConcatIterator() override;

  // Closes the table iterators made, then releases the tables' references
  // if it took them.
  Result<void> Close() override;
  std::span<const uint8_t> Key() override { return cur_->key(); }
  void Next() override;
  void Rewind() override;
  void Seek(std::span<const uint8_t> key) override;
  bool Valid() override { return valid(); }
  // The error of the table whose read ended the iteration.
  Result<void> Err() override;
  y::ValueStruct Value() override { return cur_->Value(); }

  bool valid() const { return cur_ != nullptr && cur_->valid(); }
  std::span<const uint8_t> key() const { return cur_->key(); }

 private:
  void setIdx(int idx);

  int idx_ = -1;
  table::Iterator* cur_ = nullptr;
  std::vector<std::unique_ptr<table::Iterator>> iters_;
  std::vector<TablePtr> own_;
  std::span<const TablePtr> tables_;  // own_, or the caller's
  int options_;
  bool counted_ = false;  // holds a reference on each table
  bool closed_ = false;
};

std::unique_ptr<ConcatIterator> NewConcatIterator(std::vector<TablePtr> tables, int options);
std::unique_ptr<ConcatIterator> NewConcatIterator(std::span<const TablePtr> tables, int options, borrowed);

}  // namespace kiv::qebdb::table

#endif  // KIV_QEBDB_TABLE_CONCAT_ITERATOR_H_
