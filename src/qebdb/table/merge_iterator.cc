#include "qebdb/table/merge_iterator.h"

#include <cstring>
#include <utility>

#include "qebdb/table/concat_iterator.h"
#include "qebdb/table/errors.h"
#include "qebdb/table/iterator.h"
#include "qebdb/y/keys.h"

namespace kiv::qebdb::table {

void node::setIterator(std::unique_ptr<y::Iterator> it) {
  owned = std::move(it);
  iter = owned.get();
  merge = dynamic_cast<MergeIterator*>(iter);
  concat = dynamic_cast<ConcatIterator*>(iter);
  tbl = dynamic_cast<table::Iterator*>(iter);
}

void node::setKey() {
  if (merge != nullptr) {
    valid = merge->valid();
    if (valid) key = merge->key();
  } else if (concat != nullptr) {
    valid = concat->valid();
    if (valid) key = concat->key();
  } else if (tbl != nullptr) {
    valid = tbl->valid();
    if (valid) key = tbl->key();
  } else {
    valid = iter->Valid();
    if (valid) key = iter->Key();
  }
  // Rare: only when the input stops.
  failed = !valid && !iter->Err();
}

void node::next() {
  if (merge != nullptr) {
    merge->Next();
  } else if (concat != nullptr) {
    concat->Next();
  } else if (tbl != nullptr) {
    tbl->Next();
  } else {
    iter->Next();
  }
  setKey();
}

void node::rewind() {
  iter->Rewind();
  setKey();
}

void node::seek(std::span<const uint8_t> k) {
  iter->Seek(k);
  setKey();
}

MergeIterator::MergeIterator(std::unique_ptr<y::Iterator> left, std::unique_ptr<y::Iterator> right, bool reverse)
    : small_(&left_), reverse_(reverse) {
  left_.setIterator(std::move(left));
  right_.setIterator(std::move(right));
}

void MergeIterator::fix() {
  node* big = bigger();
  if (!big->valid) return;
  if (!small_->valid) {
    small_ = big;
    return;
  }
  const int cmp = y::CompareKeys(small_->key, big->key);
  if (cmp == 0) {
    // The same internal key: the left input's entry wins.
    right_.next();
    if (small_ == &right_) small_ = &left_;
    return;
  }
  if (cmp < 0) {
    if (reverse_) small_ = big;
  } else {
    if (!reverse_) small_ = big;
  }
}

// Every input yields each of its internal keys once, and fix skips the
// right input's copy of a key both hold: one step of the current input is
// the next distinct key, with no copy of the current one to compare.
void MergeIterator::Next() {
  if (!valid()) return;
  small_->next();
  fix();
}

void MergeIterator::Rewind() {
  left_.rewind();
  right_.rewind();
  fix();
}

void MergeIterator::Seek(std::span<const uint8_t> key) {
  left_.seek(key);
  right_.seek(key);
  fix();
}

Result<void> MergeIterator::Err() {
  if (auto r = left_.iter->Err(); !r) return r;
  return right_.iter->Err();
}

Result<void> MergeIterator::Close() {
  auto l = left_.iter->Close();
  auto r = right_.iter->Close();
  if (!l) return Fail(wrap(l.error(), "MergeIterator"));
  if (!r) return Fail(wrap(r.error(), "MergeIterator"));
  return {};
}

std::unique_ptr<y::Iterator> NewMergeIterator(std::vector<std::unique_ptr<y::Iterator>> iters, bool reverse) {
  switch (iters.size()) {
    case 0:
      return nullptr;
    case 1:
      return std::move(iters[0]);
    case 2:
      return std::make_unique<MergeIterator>(std::move(iters[0]), std::move(iters[1]), reverse);
  }
  const size_t mid = iters.size() / 2;
  std::vector<std::unique_ptr<y::Iterator>> left, right;
  for (size_t i = 0; i < iters.size(); ++i) (i < mid ? left : right).push_back(std::move(iters[i]));
  return std::make_unique<MergeIterator>(NewMergeIterator(std::move(left), reverse),
                                         NewMergeIterator(std::move(right), reverse), reverse);
}

}  // namespace kiv::qebdb::table
