// FlatMap: the table of one cache shard, from uint64 keys to values, with
// open addressing and linear probing in one array, so that a lookup usually
// reads a single cache line (a node-based map reads two or three). Erasing
// shifts later entries of the probe run back, so no tombstones build up.
// At most half the slots are used.
//
// Not thread-safe: the shard's lock guards it.
#ifndef KIV_CACHE_TINYLFU_FLAT_MAP_H_
#define KIV_CACHE_TINYLFU_FLAT_MAP_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "cache/tinylfu/hash.h"

namespace kiv::cache::tinylfu {

template <class V>
class FlatMap {
 public:
  size_t size() const { return size_; }

  // The value under key, or null; valid until the next change.
  V* Find(uint64_t key) { return const_cast<V*>(std::as_const(*this).Find(key)); }
  const V* Find(uint64_t key) const {
    if (size_ == 0) return nullptr;
    for (size_t i = Home(key);; i = Next(i)) {
      const Slot& s = slots_[i];
      if (!s.value) return nullptr;
      if (s.key == key) return &*s.value;
    }
  }

  // Stores value under key; returns the value it replaces, if any.
  std::optional<V> Put(uint64_t key, V&& value) {
    if ((size_ + 1) * 2 > slots_.size()) Grow();
    for (size_t i = Home(key);; i = Next(i)) {
      Slot& s = slots_[i];
      if (!s.value) {
        s.key = key;
        s.value.emplace(std::move(value));
        ++size_;
        return std::nullopt;
      }
      if (s.key == key) return std::exchange(*s.value, std::move(value));
    }
  }

  // Removes key; returns its value, if any.
  std::optional<V> Take(uint64_t key) {
    if (size_ == 0) return std::nullopt;
    size_t hole = Home(key);
    for (;; hole = Next(hole)) {
      if (!slots_[hole].value) return std::nullopt;
      if (slots_[hole].key == key) break;
    }
    std::optional<V> out = std::move(slots_[hole].value);
    slots_[hole].value.reset();
    --size_;
    // Move back every later entry of the run that may sit in the hole: one
    // whose home is not cyclically in (hole, j].
    for (size_t j = Next(hole); slots_[j].value; j = Next(j)) {
      const size_t home = Home(slots_[j].key);
      const bool stays = hole < j ? (hole < home && home <= j) : (hole < home || home <= j);
      if (stays) continue;
      slots_[hole].key = slots_[j].key;
      slots_[hole].value = std::move(slots_[j].value);
      slots_[j].value.reset();
      hole = j;
    }
    return out;
  }

  // Calls f(key, value&) for every entry.
  template <class F>
  void ForEach(F&& f) {
    for (Slot& s : slots_) {
      if (s.value) f(s.key, *s.value);
    }
  }

 private:
  struct Slot {
    uint64_t key = 0;
    std::optional<V> value;  // empty: a free slot
  };

  static constexpr size_t kMinSlots = 8;

  size_t Home(uint64_t key) const { return static_cast<size_t>(Mix64(key)) & (slots_.size() - 1); }
  size_t Next(size_t i) const { return (i + 1) & (slots_.size() - 1); }

  void Grow() {
    std::vector<Slot> old(slots_.empty() ? kMinSlots : slots_.size() * 2);
    old.swap(slots_);
    size_ = 0;
    for (Slot& s : old) {
      if (s.value) Put(s.key, std::move(*s.value));
    }
  }

  std::vector<Slot> slots_;
  size_t size_ = 0;
};

}  // namespace kiv::cache::tinylfu

#endif  // KIV_CACHE_TINYLFU_FLAT_MAP_H_
