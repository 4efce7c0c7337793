#include "qebdb/table/concat_iterator.h"

#include <utility>

#include "qebdb/table/errors.h"
#include "qebdb/y/keys.h"

namespace kiv::qebdb::table {

std::unique_ptr<ConcatIterator> NewConcatIterator(std::vector<TablePtr> tables, int options) {
  return std::make_unique<ConcatIterator>(std::move(tables), options);
}

std::unique_ptr<ConcatIterator> NewConcatIterator(std::span<const TablePtr> tables, int options, borrowed b) {
  return std::make_unique<ConcatIterator>(tables, options, b);
}

ConcatIterator::ConcatIterator(std::vector<TablePtr> tables, int options)
    : iters_(tables.size()), own_(std::move(tables)), tables_(own_), options_(options), counted_(true) {
  for (const auto& t : tables_) t->IncrRef();
}

ConcatIterator::ConcatIterator(std::span<const TablePtr> tables, int options, borrowed)
    : iters_(tables.size()), tables_(tables), options_(options) {}

ConcatIterator::~ConcatIterator() { (void)Close(); }

void ConcatIterator::setIdx(int idx) {
  idx_ = idx;
  if (idx < 0 || idx >= static_cast<int>(tables_.size())) {
    cur_ = nullptr;
    return;
  }
  auto& slot = iters_[static_cast<size_t>(idx)];
  // The tables outlive their iterators, held by this one or its maker.
  if (!slot) slot = std::make_unique<table::Iterator>(*tables_[static_cast<size_t>(idx)], options_, borrowed{});
  cur_ = slot.get();
}

void ConcatIterator::Rewind() {
  if (tables_.empty()) return;
  setIdx((options_ & REVERSED) ? static_cast<int>(tables_.size()) - 1 : 0);
  cur_->Rewind();
}

void ConcatIterator::Seek(std::span<const uint8_t> key) {
  const int n = static_cast<int>(tables_.size());
  int idx;
  if ((options_ & REVERSED) == 0) {
    // The first table whose biggest key is at or above key.
    int lo = 0, hi = n;
    while (lo < hi) {
      const int mid = lo + (hi - lo) / 2;
      if (y::CompareKeys(tables_[static_cast<size_t>(mid)]->Biggest(), key) >= 0) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    idx = lo == n ? -1 : lo;
  } else {
    // The last table whose smallest key is at or below key.
    int lo = 0, hi = n;
    while (lo < hi) {
      const int mid = lo + (hi - lo) / 2;
      if (y::CompareKeys(tables_[static_cast<size_t>(n - 1 - mid)]->Smallest(), key) <= 0) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    idx = n - 1 - lo;
  }
  if (idx < 0) {
    setIdx(-1);
    return;
  }
  setIdx(idx);
  cur_->Seek(key);
}

void ConcatIterator::Next() {
  cur_->Next();
  if (cur_->valid()) return;
  for (;;) {
    // A table that failed ends the iteration: what follows it is not the
    // next data.
    if (!cur_->Err()) return;
    setIdx((options_ & REVERSED) ? idx_ - 1 : idx_ + 1);
    if (cur_ == nullptr) return;
    cur_->Rewind();
    if (cur_->valid()) return;
  }
}

Result<void> ConcatIterator::Err() {
  if (cur_ == nullptr) return {};
  return cur_->Err();
}

Result<void> ConcatIterator::Close() {
  if (closed_) return {};
  closed_ = true;
  // Every reference goes, whatever fails: a table kept would keep its file
  // for ever. The first failure is reported.
  Result<void> first;
  for (auto& it : iters_) {
    if (!it) continue;
    if (auto r = it->Close(); !r && first) first = Fail(wrap(r.error(), "ConcatIterator"));
  }
  if (counted_) {
    for (const auto& t : tables_) {
      if (auto r = t->DecrRef(); !r && first) first = r;
    }
  }
  return first;
}

}  // namespace kiv::qebdb::table
