/*
 * Looks up, inserts and iterates over nodes named by arena offset, 0 being none, starting from a
 * head node with links at all levels. Put walks down the levels and keeps the two nodes its key
 * falls between at each; it then links a new node into those gaps, or only swaps the value word
 * when the key exists. Get, Seek and Prev share findNear. Links and value words are stored with
 * release and loaded with acquire, so a reader that sees an offset also sees the bytes behind it.
 */
#include "qebdb/skl/skiplist.h"

#include "qebdb/y/fail.h"
#include "qebdb/y/keys.h"
#include "qebdb/y/rand.h"

namespace kiv::qebdb::skl {

namespace {

int randomHeight() {
  // About one node in three reaches height 2 and one in nine height 3. The cap matters: Put's
  // arrays have no room beyond maxHeight.
  int h = 1;
  while (h < maxHeight && y::RandUint32() <= heightIncrease) ++h;
  return h;
}

}  // namespace

Skiplist::Skiplist(uint64_t arenaSize) : arena_(arenaSize) {
  head_ = arena_.putNode(maxHeight, {}, y::ValueStruct{});
}

Skiplist* NewSkiplist(uint64_t arenaSize) { return new Skiplist(arenaSize); }

void Skiplist::DecrRef() {
  // Acquire-release makes what the other holders did visible here before the arena is unmapped.
  if (ref_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  if (OnClose) OnClose();
  delete this;
}

y::ValueStruct Skiplist::valueOf(uint32_t node) const {
  // One load gives both halves, so size and offset belong together: (7 << 32) | 200 is 7 bytes at
  // offset 200.
  const uint64_t word = arena_.value(node).load(std::memory_order_acquire);
  const uint32_t off = static_cast<uint32_t>(word);
  const uint32_t size = static_cast<uint32_t>(word >> 32);
  y::ValueStruct v;
  // The arena holds only what Encode wrote: a failure means it is corrupt.
  y::AssertTrue(v.Decode(std::span<const uint8_t>(arena_.at(off), size)).has_value());
  return v;
}

void Skiplist::setValue(uint32_t node, const y::ValueStruct& v) {
  // The old bytes stay in the arena, so views that readers hold remain valid, but each overwrite
  // uses more space.
  const uint32_t off = arena_.putVal(v);
  arena_.value(node).store((uint64_t{v.EncodedSize()} << 32) | off, std::memory_order_release);
}

std::pair<uint32_t, uint32_t> Skiplist::findSpliceForLevel(std::span<const uint8_t> key, uint32_t before,
                                                           int level) const {
  // `before` must be the head or sort ahead of key. Among a, c, e, key d gives {c, e}; key c gives
  // {c, c}, the equal pair that tells Put the key exists.
  for (;;) {
    const uint32_t n = next(before, level);
    if (n == 0) return {before, 0};
    const int cmp = y::CompareKeys(key, arena_.key(n));
    if (cmp == 0) return {n, n};
    if (cmp < 0) return {before, n};
    before = n;
  }
}

std::pair<uint32_t, bool> Skiplist::findNear(std::span<const uint8_t> key, bool less, bool allowEqual) const {
  // x stays the head or the last node known to sort below key, so it is the answer for `less` once
  // level 0 is reached.
  uint32_t x = head_;
  int level = height() - 1;
  for (;;) {
    const uint32_t n = next(x, level);
    if (n == 0) {
      if (level > 0) {
        --level;
        continue;
      }
      if (!less || x == head_) return {0, false};
      return {x, false};
    }
    // The walk goes on to n's successor or down from x: fetch both while
    // n's key is compared.
    __builtin_prefetch(arena_.at(next(n, level)));
    if (level > 0) __builtin_prefetch(arena_.at(next(x, level - 1)));
    const int cmp = y::CompareKeys(key, arena_.key(n));
    if (cmp > 0) {
      x = n;
      continue;
    }
    if (cmp == 0) {
      if (allowEqual) return {n, true};
      if (!less) return {next(n, 0), false};
      // A lower level may hold a node between x and n, nearer to the key.
      if (level > 0) {
        --level;
        continue;
      }
      if (x == head_) return {0, false};
      return {x, false};
    }
    if (level > 0) {
      --level;
      continue;
    }
    if (!less) return {n, false};
    if (x == head_) return {0, false};
    return {x, false};
  }
}

uint32_t Skiplist::findLast() const {
  uint32_t x = head_;
  int level = height() - 1;
  for (;;) {
    const uint32_t n = next(x, level);
    if (n != 0) {
      x = n;
      continue;
    }
    if (level == 0) return x == head_ ? 0 : x;
    --level;
  }
}

void Skiplist::Put(std::span<const uint8_t> key, const y::ValueStruct& v) {
  y::AssertTruef(key.size() <= UINT16_MAX, "Skiplist key of {} bytes is too long", key.size());
  int listHeight = height();
  uint32_t prev[maxHeight + 1] = {};
  uint32_t nxt[maxHeight + 1] = {};
  // Also serves the first level above the list: at height 1, a new node of height 2 finds prev[1]
  // = head and nxt[1] = 0. Slots above that stay 0, meaning not searched.
  prev[listHeight] = head_;
  for (int i = listHeight - 1; i >= 0; --i) {
    std::tie(prev[i], nxt[i]) = findSpliceForLevel(key, prev[i + 1], i);
    if (prev[i] == nxt[i]) {
      setValue(prev[i], v);
      return;
    }
  }

  const int h = randomHeight();
  const uint32_t x = arena_.putNode(h, key, v);

  listHeight = height();
  // A failed exchange reloads listHeight, so the loop also ends when another insert has raised the
  // list to h or more.
  while (h > listHeight) {
    if (height_.compare_exchange_weak(listHeight, h, std::memory_order_acq_rel, std::memory_order_acquire)) break;
  }

  // Linked from the bottom up: a node is visible at level 0 first.
  for (int i = 0; i < h; ++i) {
    for (;;) {
      if (prev[i] == 0) {
        // A level above the height seen at the start: search from the head.
        y::AssertTrue(i > 1);
        std::tie(prev[i], nxt[i]) = findSpliceForLevel(key, head_, i);
        y::AssertTrue(prev[i] != nxt[i]);
      }
      // The node's own link is set before the exchange publishes it, so a reader that arrives here
      // can go on.
      arena_.tower(x, i).store(nxt[i], std::memory_order_release);
      uint32_t expected = nxt[i];
      if (arena_.tower(prev[i], i).compare_exchange_strong(expected, x, std::memory_order_acq_rel,
                                                          std::memory_order_acquire)) {
        break;
      }
      // Another insert got in between: find the splice again.
      std::tie(prev[i], nxt[i]) = findSpliceForLevel(key, prev[i], i);
      if (prev[i] == nxt[i]) {
        // The same internal key went in first; it takes this value and the
        // new node stays unreachable.
        y::AssertTruef(i == 0, "Equality can happen only on base level: {}", i);
        setValue(prev[i], v);
        return;
      }
    }
  }
}

y::ValueStruct Skiplist::Get(std::span<const uint8_t> key) const {
  // Newer versions sort first: with k@9 and k@5 stored, asking for k@7 lands on k@5. It may also
  // land on another user key, which is rejected below.
  const auto [n, exact] = findNear(key, false, true);
  (void)exact;
  if (n == 0) return {};
  const auto nodeKey = arena_.key(n);
  if (!y::SameKey(key, nodeKey)) return {};
  y::ValueStruct v = valueOf(n);
  v.Version = y::ParseTs(nodeKey);
  return v;
}

bool Skiplist::Empty() const { return findLast() == 0; }

Iterator Skiplist::NewIterator() {
  IncrRef();
  return Iterator(this);
}

std::unique_ptr<UniIterator> Skiplist::NewUniIterator(bool reversed) {
  return std::make_unique<UniIterator>(NewIterator(), reversed);
}

Iterator& Iterator::operator=(Iterator&& o) noexcept {
  if (this != &o) {
    (void)Close();
    list_ = std::exchange(o.list_, nullptr);
    n_ = o.n_;
  }
  return *this;
}

Result<void> Iterator::Close() {
  // list_ is cleared before the reference goes, so a second Close does nothing even if this one
  // deleted the list.
  if (list_ != nullptr) std::exchange(list_, nullptr)->DecrRef();
  n_ = 0;
  return {};
}

void Iterator::Next() {
  y::AssertTrue(Valid());
  n_ = list_->next(n_, 0);
  // Nodes lie in the order they were inserted, not in key order: the one
  // after this is fetched while this one is used.
  if (n_ != 0) __builtin_prefetch(list_->arena_.at(list_->next(n_, 0)));
}

void Iterator::Prev() {
  y::AssertTrue(Valid());
  // Nodes have no backward links, so each step back is a search from the head; before the first
  // key it gives 0.
  n_ = list_->findNear(Key(), true, false).first;
}

void Iterator::Seek(std::span<const uint8_t> target) { n_ = list_->findNear(target, false, true).first; }

void Iterator::SeekForPrev(std::span<const uint8_t> target) { n_ = list_->findNear(target, true, true).first; }

void Iterator::SeekToFirst() { n_ = list_->next(list_->head_, 0); }

void Iterator::SeekToLast() { n_ = list_->findLast(); }

}  // namespace kiv::qebdb::skl
