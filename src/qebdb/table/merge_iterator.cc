#include "qebdb/table/merge_iterator.h"

#include <cstring>
#include <typeinfo>
#include <utility>

#include "qebdb/table/concat_iterator.h"
#include "qebdb/table/errors.h"
#include "qebdb/table/iterator.h"
#include "qebdb/y/keys.h"

namespace kiv::qebdb::table {

void node::setIterator(std::unique_ptr<y::Iterator> it) {
  owned = std::move(it);
  iter = owned.get();
  // The three kinds are final: their exact type tells them apart, at less
  // cost than a cast through the hierarchy per kind.
  const std::type_info& kind = typeid(*iter);
  if (kind == typeid(MergeIterator)) {
    merge = static_cast<MergeIterator*>(iter);
  } else if (kind == typeid(ConcatIterator)) {
    concat = static_cast<ConcatIterator*>(iter);
  } else if (kind == typeid(table::Iterator)) {
    tbl = static_cast<table::Iterator*>(iter);
  }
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

void MergeIterator::fix(bool passOver) {
  for (;;) {
    node* big = bigger();
    if (!big->valid) return;
    if (!small_->valid) {
      small_ = big;
      return;
    }
    bool sameUserKey;
    const int cmp = y::CompareKeys(small_->key, big->key, sameUserKey);
    if (cmp == 0) {
      // The same internal key: the left input's entry wins.
      right_.next();
      if (small_ == &right_) small_ = &left_;
      return;
    }
    if ((cmp < 0) == reverse_) small_ = big;
    if (!passOver || !sameUserKey || y::ParseTs(small_->key) > readTs_) return;
    // An older version of the key that comes out first, which the reader
    // would pass over.
    bigger()->next();
  }
}

// Every input yields each of its internal keys once, and fix skips the
// right input's copy of a key both hold: one step of the current input is
// the next distinct key, with no copy of the current one to compare.
//
// Only a step passes over older versions: after a seek, which most often
// reads one entry, stepping the inputs past them would be work for nothing.
void MergeIterator::Next() {
  if (!valid()) return;
  small_->next();
  fix(passOver_);
}

void MergeIterator::Rewind() {
  left_.rewind();
  right_.rewind();
  fix(false);
}

void MergeIterator::Seek(std::span<const uint8_t> key) {
  left_.seek(key);
  right_.seek(key);
  fix(false);
}

// Straight down to the input that holds the current entry, rather than
// through every merge on the way.
y::ValueStruct MergeIterator::Value() {
  const node* n = small_;
  while (n->merge != nullptr) n = n->merge->small_;
  if (n->tbl != nullptr) return n->tbl->Value();
  return n->iter->Value();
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

void PassOverOlderVersions(y::Iterator* merged, uint64_t readTs) {
  auto* m = dynamic_cast<MergeIterator*>(merged);
  if (m == nullptr || m->reverse_) return;
  m->passOver_ = true;
  m->readTs_ = readTs;
  PassOverOlderVersions(m->left_.merge, readTs);
  PassOverOlderVersions(m->right_.merge, readTs);
}

namespace {

// The merge of part, split in halves: the first half (rounded down) left.
std::unique_ptr<y::Iterator> mergeOf(std::span<std::unique_ptr<y::Iterator>> part, bool reverse) {
  switch (part.size()) {
    case 0:
      return nullptr;
    case 1:
      return std::move(part[0]);
    case 2:
      return std::make_unique<MergeIterator>(std::move(part[0]), std::move(part[1]), reverse);
  }
  const size_t mid = part.size() / 2;
  return std::make_unique<MergeIterator>(mergeOf(part.first(mid), reverse), mergeOf(part.subspan(mid), reverse),
                                         reverse);
}

}  // namespace

std::unique_ptr<y::Iterator> NewMergeIterator(std::vector<std::unique_ptr<y::Iterator>> iters, bool reverse) {
  return mergeOf(iters, reverse);
}

}  // namespace kiv::qebdb::table
