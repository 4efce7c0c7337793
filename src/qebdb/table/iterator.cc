/*
 * Walks a table's entries on two levels: the block iterator decodes the entries of one loaded
 * block, and the table iterator chooses which block that is. A table seek picks a block by its
 * base key, loads it, searches inside it and takes over the block iterator's state. Stepping moves
 * within the block until it runs out, then closes it and changes bpos_; an unloaded block iterator
 * tells the loop to enter block bpos_ at its near edge. On both levels the state is valid, ended
 * or failed, and an end is no error.
 */
#include "qebdb/table/iterator.h"

#include <cstring>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "qebdb/table/errors.h"
#include "qebdb/y/keys.h"

namespace kiv::qebdb::table {

namespace {

inline uint16_t LE16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

}  // namespace

// Block iterator.

void blockIterator::setBlock(std::shared_ptr<Block> b) {
  if (block_) block_->decrRef();
  block_ = std::move(b);
  err_.reset();
  state_ = kEnd;
  idx_ = 0;
  baseKey_ = {};
  haveBaseKey_ = false;
  keyLen_ = 0;
  valBytes_ = {};
  // The key buffer still holds bytes of the former block's key; at 0, decodeKey takes none of them
  // as already in place.
  prevOverlap_ = 0;
  data_ = block_->data.first(static_cast<size_t>(block_->entriesIndexStart));
  entryOffsets_ = block_->entryOffsets;
}

void blockIterator::close() {
  if (block_) block_->decrRef();
  block_.reset();
  data_ = {};
  entryOffsets_ = {};
  state_ = kEnd;
}

void blockIterator::fail(Error e) {
  state_ = kFailed;
  err_ = std::move(e);
}

Error blockIterator::corruptEntry(int i, size_t start, size_t end) const {
  std::vector<uint32_t> offsets(entryOffsets_.size());
  for (size_t j = 0; j < offsets.size(); ++j) offsets[j] = entryOffsets_[j];
  return corrupt(fmt::format(
      "==== Recovered====\nTable ID: {}\nBlock ID: {}\nEntry Idx: {}\nData len: {}\nStartOffset: {}\nEndOffset: "
      "{}\nEntryOffsets len: {}\nEntryOffsets: [{}]\n",
      tableID, blockID, i, data_.size(), start, end, offsets.size(), fmt::join(offsets, " ")));
}

// An entry starts with two 16-bit numbers, overlap and diff; at headerSize come diff key bytes,
// then the value up to the next entry's start. The key is the first overlap bytes of the base key
// plus the diff bytes: base "apple1", overlap 4 and diff bytes "y2" give "apply2".
bool blockIterator::decodeKey(int i) {
  if (!haveBaseKey_) {
    // The first entry holds the base key whole.
    if (data_.size() < headerSize || headerSize + size_t{LE16(data_.data() + 2)} > data_.size()) {
      fail(corruptEntry(0, 0, data_.size()));
      return false;
    }
    baseKey_ = data_.subspan(headerSize, LE16(data_.data() + 2));
    haveBaseKey_ = true;
  }
  const size_t n = entryOffsets_.size();
  const size_t start = entryOffsets_[static_cast<size_t>(i)];
  const size_t end = static_cast<size_t>(i) + 1 < n ? entryOffsets_[static_cast<size_t>(i) + 1] : data_.size();
  if (start > end || end > data_.size() || end - start < headerSize) {
    fail(corruptEntry(i, start, end));
    return false;
  }
  const uint8_t* e = data_.data() + start;
  const uint16_t overlap = LE16(e);
  const uint16_t diff = LE16(e + 2);
  if (overlap > baseKey_.size() || headerSize + size_t{diff} > end - start) {
    fail(corruptEntry(i, start, end));
    return false;
  }
  const size_t len = size_t{overlap} + diff;
  keyRoom(len);
  uint8_t* key = keyData();
  // The buffer already holds the first prevOverlap_ bytes of the base key, so going from overlap 3
  // to 5 copies bytes 3 and 4. A smaller overlap copies nothing, but prevOverlap_ must drop with
  // it, as the diff bytes overwrite what follows.
  if (overlap > prevOverlap_) std::memcpy(key + prevOverlap_, baseKey_.data() + prevOverlap_, overlap - prevOverlap_);
  prevOverlap_ = overlap;
  if (diff > 0) std::memcpy(key + overlap, e + headerSize, diff);
  keyLen_ = len;
  entryEnd_ = end;
  valBytes_ = data_.subspan(start + headerSize + diff, end - start - headerSize - diff);
  return true;
}

void blockIterator::keyRoom(size_t len) {
  if (longKey_.empty()) {
    if (len <= shortKey_.size()) return;
    // The old bytes move along because decodeKey won't copy the first prevOverlap_ of them again.
    longKey_.assign(shortKey_.begin(), shortKey_.end());
  }
  if (longKey_.size() < len) longKey_.resize(2 * len);
}

void blockIterator::setIdx(int i) {
  idx_ = i;
  // idx_ keeps the out-of-range value, so one step back from the end lands on the last entry: with
  // 3 entries, 3 becomes 2.
  if (i < 0 || i >= entries()) {
    state_ = kEnd;
    return;
  }
  err_.reset();
  if (!decodeKey(i)) return;
  if (auto r = val_.Decode(valBytes_); !r) {
    const size_t end = entryEnd_;
    fail(Error::Wrap(fmt::format("{}{}", corruptEntry(i, entryOffsets_[static_cast<size_t>(i)], end).message(),
                                 r.error().message()),
                     {Error(ErrCorruptTable), r.error()}));
    return;
  }
  state_ = kValid;
}

// Binary search for the first entry at or above key; if there is none, lo ends at entries() and
// setIdx reports the end. The probes decode keys alone, and setIdx then decodes the value too.
void blockIterator::seek(std::span<const uint8_t> key, int whence) {
  err_.reset();
  int lo = whence == origin ? 0 : idx_;
  int hi = entries();
  if (lo < 0) lo = 0;
  if (const std::vector<uint64_t>& numbers = block_->keyNumbers; !numbers.empty() && key.size() >= 8) {
    const auto user = y::ParseKey(key);
    const int side = y::CompareToSharedPrefix(user, block_->sharedPrefix);
    if (side > 0) lo = hi;
    const uint64_t number = side == 0 ? y::KeyBytesAt(user, block_->sharedPrefix.size()) : 0;
    while (side == 0 && lo < hi) {
      const int mid = lo + (hi - lo) / 2;
      const uint64_t at = numbers[static_cast<size_t>(mid)];
      bool atOrAbove = at > number;
      // The number is taken from the user key without its version, so a tie does not settle the
      // order and the full keys are compared.
      if (at == number) {
        if (!decodeKey(mid)) return;
        atOrAbove = y::CompareKeys(this->key(), key) >= 0;
      }
      if (atOrAbove) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    setIdx(lo);
    return;
  }
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (!decodeKey(mid)) return;
    if (y::CompareKeys(this->key(), key) >= 0) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  setIdx(lo);
}

// Table iterator.

Iterator::Iterator(TablePtr t, int opt) : t_(t.get()), own_(std::move(t)), opt_(opt) { t_->IncrRef(); }

Iterator::~Iterator() { (void)Close(); }

Result<void> Iterator::Close() {
  // A second call, such as the destructor's after an explicit Close, must not drop the table's
  // reference again.
  if (closed_) return {};
  closed_ = true;
  bi_.close();
  if (!own_) return {};
  return t_->DecrRef();
}

Result<void> Iterator::Err() {
  if (state_ == kFailed) return Fail(*err_);
  return {};
}

void Iterator::fail(Error e) {
  state_ = kFailed;
  err_ = std::move(e);
}

y::ValueStruct Iterator::ValueCopy(std::vector<uint8_t>& dst) {
  y::ValueStruct v = bi_.value();
  dst.assign(v.Value.begin(), v.Value.end());
  // The view now points into dst, so it lasts until dst is changed or destroyed.
  v.Value = dst;
  return v;
}

void Iterator::takeBlockState() {
  if (bi_.valid()) {
    state_ = kValid;
  } else if (bi_.failed()) {
    fail(*bi_.error());
  } else {
    state_ = kEnd;
  }
}

bool Iterator::load(bool forSeeks) {
  auto b = t_->block(bpos_, (opt_ & NOCACHE) == 0, forSeeks);
  if (!b) {
    fail(b.error());
    return false;
  }
  bi_.tableID = t_->ID();
  bi_.blockID = bpos_;
  bi_.setBlock(std::move(*b));
  return true;
}

void Iterator::Rewind() {
  if (opt_ & REVERSED) {
    seekToLast();
  } else {
    seekToFirst();
  }
}

void Iterator::Seek(std::span<const uint8_t> key) {
  if (opt_ & REVERSED) {
    seekForPrev(key);
  } else {
    seekFrom(key, origin);
  }
}

void Iterator::seekToFirst() {
  err_.reset();
  if (t_->offsetsLength() == 0) {
    state_ = kEnd;
    return;
  }
  bpos_ = 0;
  if (!load()) return;
  bi_.seekToFirst();
  takeBlockState();
}

void Iterator::seekToLast() {
  err_.reset();
  const int n = t_->offsetsLength();
  if (n == 0) {
    state_ = kEnd;
    return;
  }
  bpos_ = n - 1;
  if (!load()) return;
  bi_.seekToLast();
  takeBlockState();
}

void Iterator::seekHelper(int blockIdx, std::span<const uint8_t> key) {
  bpos_ = blockIdx;
  if (!load(true)) return;
  bi_.seek(key, origin);
  takeBlockState();
}

void Iterator::seekFrom(std::span<const uint8_t> key, int whence) {
  err_.reset();
  state_ = kEnd;
  if (whence == origin) bpos_ = 0;
  // The first block whose base key is above key.
  int lo = 0, hi = t_->offsetsLength();
  if (!t_->blockKeys().empty()) {
    lo = t_->blockAfter(key);
  } else {
    auto ix = t_->fetchIndex();
    if (!ix) {
      fail(ix.error());
      return;
    }
    const auto* offsets = ix->index->offsets();
    while (lo < hi) {
      const int mid = lo + (hi - lo) / 2;
      const auto base = fb::KeyBytes(*offsets->Get(static_cast<flatbuffers::uoffset_t>(mid)));
      if (y::CompareKeys(base, key) > 0) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
  }
  if (lo == 0) {
    // Every key of the table is above key.
    seekHelper(0, key);
    return;
  }
  // Block lo - 1 is the last one whose base key is not above key. With base keys b, d and f,
  // seeking c gives lo = 1: block 0 is searched first, and block 1 if it ends.
  seekHelper(lo - 1, key);
  // Every key of that block is below key: the next block's first one.
  if (state_ == kEnd && lo != t_->offsetsLength()) seekHelper(lo, key);
}

// The forward seek lands on the first entry at or above key, and without an exact match the answer
// is the entry before it. If that seek ran off the end, the last block is still loaded with its
// index one past its entries, so prev gives the table's last entry.
void Iterator::seekForPrev(std::span<const uint8_t> key) {
  seekFrom(key, origin);
  if (state_ == kFailed) return;
  const auto k = bi_.key();
  if (state_ != kValid || k.size() != key.size() || std::memcmp(k.data(), key.data(), k.size()) != 0) prev();
}

void Iterator::next() {
  err_.reset();
  state_ = kEnd;
  const int n = t_->offsetsLength();
  for (;;) {
    if (bpos_ >= n) return;
    if (!bi_.loaded()) {
      if (!load()) return;
      bi_.seekToFirst();
      takeBlockState();
      return;
    }
    bi_.next();
    if (bi_.valid()) {
      state_ = kValid;
      return;
    }
    if (bi_.failed()) {
      fail(*bi_.error());
      return;
    }
    ++bpos_;
    // Unloading makes the next turn load the new block and start at its first entry instead of
    // stepping.
    bi_.close();
  }
}

void Iterator::prev() {
  err_.reset();
  state_ = kEnd;
  for (;;) {
    if (bpos_ < 0) return;
    if (!bi_.loaded()) {
      if (!load()) return;
      bi_.seekToLast();
      takeBlockState();
      return;
    }
    bi_.prev();
    if (bi_.valid()) {
      state_ = kValid;
      return;
    }
    if (bi_.failed()) {
      fail(*bi_.error());
      return;
    }
    // Below block 0 this becomes -1, which ends the loop with the state still kEnd.
    --bpos_;
    bi_.close();
  }
}

}  // namespace kiv::qebdb::table
