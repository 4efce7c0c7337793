// Iterators over one block and over one table, forward or reverse.
#ifndef KIV_QEBDB_TABLE_ITERATOR_H_
#define KIV_QEBDB_TABLE_ITERATOR_H_

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "errors/error.h"
#include "qebdb/table/block.h"
#include "qebdb/table/table.h"
#include "qebdb/y/iterator.h"
#include "qebdb/y/value.h"

namespace kiv::qebdb::table {

// Iterator option bits.
inline constexpr int REVERSED = 2;
// Blocks read are not added to the block cache (cached ones are still used).
inline constexpr int NOCACHE = 4;

// Says that whoever makes an iterator keeps its tables, and their files,
// for the iterator's life: the iterator takes no references of its own.
struct borrowed {};

// Seek origins of the block iterator.
inline constexpr int origin = 0;   // search the whole block
inline constexpr int current = 1;  // search from the current entry on

// The entries of one block. Keys are rebuilt into one reused buffer,
// copying only the part of the base key not already in place, so entries
// can be decoded in any order. Every offset and length is checked against
// the block, so damaged bytes end the iteration with an error.
class blockIterator {
 public:
  blockIterator() = default;
  blockIterator(const blockIterator&) = delete;
  blockIterator& operator=(const blockIterator&) = delete;
  ~blockIterator() { close(); }

  // Holds b (taking over the caller's reference), releasing the block held
  // before.
  void setBlock(std::shared_ptr<Block> b);
  void setIdx(int i);
  void seek(std::span<const uint8_t> key, int whence);
  void seekToFirst() { setIdx(0); }
  void seekToLast() { setIdx(entries() - 1); }
  void next() { setIdx(idx_ + 1); }
  void prev() { setIdx(idx_ - 1); }
  bool valid() const { return state_ == kValid; }
  bool atEnd() const { return state_ == kEnd; }
  bool failed() const { return state_ == kFailed; }
  const std::optional<Error>& error() const { return err_; }
  bool loaded() const { return block_ != nullptr; }
  // Releases the block.
  void close();

  std::span<const uint8_t> key() const { return {keyData(), keyLen_}; }
  const y::ValueStruct& value() const { return val_; }
  std::span<const uint8_t> valueBytes() const { return valBytes_; }
  int entries() const { return static_cast<int>(entryOffsets_.size()); }

  uint64_t tableID = 0;
  int blockID = 0;

 private:
  enum State : uint8_t { kValid, kEnd, kFailed };
  // Rebuilds entry i's key; false (with the error set) for a damaged entry.
  bool decodeKey(int i);
  void fail(Error e);
  Error corruptEntry(int i, size_t start, size_t end) const;

  std::span<const uint8_t> data_;  // entries only
  int idx_ = 0;
  State state_ = kEnd;
  std::optional<Error> err_;
  std::span<const uint8_t> baseKey_;
  bool haveBaseKey_ = false;
  // The rebuilt key: in place up to 64 bytes, which most keys are, so
  // that an iterator costs no allocation for it; longer ones in longKey_.
  const uint8_t* keyData() const { return longKey_.empty() ? shortKey_.data() : longKey_.data(); }
  uint8_t* keyData() { return longKey_.empty() ? shortKey_.data() : longKey_.data(); }
  // Room for len bytes, keeping those in place.
  void keyRoom(size_t len);
  std::array<uint8_t, 64> shortKey_;
  std::vector<uint8_t> longKey_;
  size_t keyLen_ = 0;
  std::span<const uint8_t> valBytes_;
  y::ValueStruct val_;
  y::U32View entryOffsets_;
  std::shared_ptr<Block> block_;
  uint16_t prevOverlap_ = 0;
  size_t entryEnd_ = 0;  // of the entry decoded last
};

// All entries of one table.
class Iterator final : public y::Iterator {
 public:
  // Takes a reference on t.
  Iterator(TablePtr t, int opt);
  Iterator(Table& t, int opt, borrowed) : t_(&t), opt_(opt) {}
  ~Iterator() override;

  // Releases the block, then the table's reference if it took one;
  // returns that error.
  Result<void> Close() override;
  std::span<const uint8_t> Key() override { return bi_.key(); }
  void Next() override {
    if (opt_ & REVERSED) {
      prev();
    } else {
      next();
    }
  }
  void Rewind() override;
  void Seek(std::span<const uint8_t> key) override;
  bool Valid() override { return state_ == kValid; }
  // A damaged or unreadable block; none at the end of the data.
  Result<void> Err() override;
  // A view of the block's bytes.
  y::ValueStruct Value() override { return bi_.value(); }
  // The value with its bytes copied into dst.
  y::ValueStruct ValueCopy(std::vector<uint8_t>& dst);

  // Unwrapped forms of the interface, for the merge iterator's hot path.
  bool valid() const { return state_ == kValid; }
  std::span<const uint8_t> key() const { return bi_.key(); }

 private:
  enum State : uint8_t { kValid, kEnd, kFailed };
  void seekToFirst();
  void seekToLast();
  void seekFrom(std::span<const uint8_t> key, int whence);
  void seekForPrev(std::span<const uint8_t> key);
  void seekHelper(int blockIdx, std::span<const uint8_t> key);
  void next();
  void prev();
  // Loads block bpos_ into the block iterator, for a seek when forSeeks;
  // false on failure.
  bool load(bool forSeeks = false);
  void takeBlockState();
  void fail(Error e);

  Table* t_;
  TablePtr own_;  // set when the iterator holds a reference
  int bpos_ = 0;
  blockIterator bi_;
  State state_ = kEnd;
  std::optional<Error> err_;
  int opt_;
  bool closed_ = false;
};

}  // namespace kiv::qebdb::table

#endif  // KIV_QEBDB_TABLE_ITERATOR_H_
