// Skiplist: the sorted map of one memtable, from internal key to encoded
// value, held entirely in one arena. Inserts link nodes with
// compare-and-set, so Put takes no lock and readers never block; entries
// are never removed (a deletion is a put with the delete bit).
//
// Reference counted: NewSkiplist hands out the first reference, every
// iterator holds one more, and the last DecrRef runs OnClose and deletes
// the skiplist. Keys and values returned are views into the arena; copy
// what must outlive the skiplist.
#ifndef KIV_QEBDB_SKL_SKIPLIST_H_
#define KIV_QEBDB_SKL_SKIPLIST_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <utility>

#include "qebdb/skl/arena.h"
#include "qebdb/y/iterator.h"
#include "qebdb/y/value.h"

namespace kiv::qebdb::skl {

// The random height's threshold: each further level has a chance of one in
// three.
inline constexpr uint32_t heightIncrease = UINT32_MAX / 3;

class Iterator;
class UniIterator;

class Skiplist {
 public:
  Skiplist(const Skiplist&) = delete;
  Skiplist& operator=(const Skiplist&) = delete;

  void IncrRef() { ref_.fetch_add(1, std::memory_order_relaxed); }
  // The last reference runs OnClose and deletes the skiplist.
  void DecrRef();

  // Inserts the internal key, or replaces the value of the same internal
  // key (same user key and version). Keys are below 65,536 bytes.
  void Put(std::span<const uint8_t> key, const y::ValueStruct& v);
  // The entry of the first key at or after `key` whose user key equals
  // key's, with Version from that key; all zero otherwise. Asking with
  // version v gives the newest version at or below v.
  y::ValueStruct Get(std::span<const uint8_t> key) const;
  bool Empty() const;
  // Bytes of the arena in use: the measure of a full memtable.
  uint64_t MemSize() const { return arena_.size(); }

  Iterator NewIterator();
  std::unique_ptr<UniIterator> NewUniIterator(bool reversed);

  // Run when the last reference goes (a memtable deletes its log file).
  std::function<void()> OnClose;

 private:
  friend Skiplist* NewSkiplist(uint64_t arenaSize);
  friend class Iterator;
  explicit Skiplist(uint64_t arenaSize);
  ~Skiplist() = default;

  int height() const { return height_.load(std::memory_order_acquire); }
  uint32_t next(uint32_t node, int level) const {
    return arena_.tower(node, level).load(std::memory_order_acquire);
  }
  y::ValueStruct valueOf(uint32_t node) const;
  void setValue(uint32_t node, const y::ValueStruct& v);
  std::pair<uint32_t, uint32_t> findSpliceForLevel(std::span<const uint8_t> key, uint32_t before, int level) const;
  // (node, exact): the first key > or >= target, or with less the last key
  // < or <= target; allowEqual admits the target itself.
  std::pair<uint32_t, bool> findNear(std::span<const uint8_t> key, bool less, bool allowEqual) const;
  uint32_t findLast() const;

  Arena arena_;
  uint32_t head_;
  alignas(64) std::atomic<int> height_{1};
  std::atomic<int32_t> ref_{1};
};

// A skiplist with a fresh arena of arenaSize bytes, holding one reference.
Skiplist* NewSkiplist(uint64_t arenaSize);

// A position in a skiplist; holds a reference until Close (or destruction).
class Iterator {
 public:
  Iterator(Iterator&& o) noexcept : list_(std::exchange(o.list_, nullptr)), n_(o.n_) {}
  Iterator& operator=(Iterator&& o) noexcept;
  Iterator(const Iterator&) = delete;
  Iterator& operator=(const Iterator&) = delete;
  ~Iterator() { (void)Close(); }

  // Drops the reference; idempotent.
  Result<void> Close();
  bool Valid() const { return n_ != 0; }
  std::span<const uint8_t> Key() const { return list_->arena_.key(n_); }
  // The decoded value, Version left 0, bytes in the arena.
  y::ValueStruct Value() const { return list_->valueOf(n_); }
  // Next and Prev need a valid position (an invariant failure otherwise).
  void Next();
  void Prev();
  // The first key >= target.
  void Seek(std::span<const uint8_t> target);
  // The last key <= target.
  void SeekForPrev(std::span<const uint8_t> target);
  void SeekToFirst();
  void SeekToLast();

 private:
  friend class Skiplist;
  explicit Iterator(Skiplist* list) : list_(list) {}

  Skiplist* list_;
  uint32_t n_ = 0;
};

// The store's iterator interface over a skiplist, forward or reversed.
class UniIterator final : public y::Iterator {
 public:
  UniIterator(skl::Iterator iter, bool reversed) : iter_(std::move(iter)), reversed_(reversed) {}

  Result<void> Close() override { return iter_.Close(); }
  std::span<const uint8_t> Key() override { return iter_.Key(); }
  void Next() override { reversed_ ? iter_.Prev() : iter_.Next(); }
  void Rewind() override { reversed_ ? iter_.SeekToLast() : iter_.SeekToFirst(); }
  void Seek(std::span<const uint8_t> key) override { reversed_ ? iter_.SeekForPrev(key) : iter_.Seek(key); }
  bool Valid() override { return iter_.Valid(); }
  // Memory holds no damaged bytes.
  Result<void> Err() override { return {}; }
  y::ValueStruct Value() override { return iter_.Value(); }

 private:
  skl::Iterator iter_;
  bool reversed_;
};

}  // namespace kiv::qebdb::skl

#endif  // KIV_QEBDB_SKL_SKIPLIST_H_
