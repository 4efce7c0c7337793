// A least-recently-used cache without a lock, and the interface of caches.
#ifndef KIV_CONTAINER_LRU_CACHE_H_
#define KIV_CONTAINER_LRU_CACHE_H_

#include <cstdint>
#include <list>
#include <optional>
#include <unordered_map>
#include <utility>

namespace kiv::container {

template <class K, class V>
class Cache {
 public:
  using Entry = std::pair<K, V>;
  virtual ~Cache() = default;

  virtual void Delete(const K& key) = 0;
  // Drops and returns the least recently used entry, if any.
  virtual std::optional<Entry> Evict() = 0;
  // The value, marking the entry most recently used.
  virtual std::optional<V> Get(const K& key) = 0;
  virtual size_t Len() const = 0;
  // Inserts or replaces; returns the entry dropped to stay within capacity.
  virtual std::optional<Entry> Put(const K& key, V value) = 0;
};

template <class K, class V, class Hash = std::hash<K>>
class LRUCache final : public Cache<K, V> {
 public:
  using Entry = typename Cache<K, V>::Entry;

  // A capacity below 1 holds one entry.
  explicit LRUCache(int64_t capacity) : capacity_(capacity < 1 ? 1 : capacity) {
    elements_.reserve(static_cast<size_t>(capacity_ < 4096 ? capacity_ : 4096));
  }

  // The index points into the list, so a copy would alias the original.
  LRUCache(const LRUCache&) = delete;
  LRUCache& operator=(const LRUCache&) = delete;

  void Delete(const K& key) override {
    auto it = elements_.find(key);
    if (it == elements_.end()) return;
    lru_.erase(it->second);
    elements_.erase(it);
  }

  std::optional<Entry> Evict() override {
    if (lru_.empty()) return std::nullopt;
    Entry back = std::move(lru_.back());
    elements_.erase(back.first);
    lru_.pop_back();
    return back;
  }

  std::optional<V> Get(const K& key) override {
    auto it = elements_.find(key);
    if (it == elements_.end()) return std::nullopt;
    lru_.splice(lru_.begin(), lru_, it->second);
    return it->second->second;
  }

  size_t Len() const override { return elements_.size(); }

  std::optional<Entry> Put(const K& key, V value) override {
    auto it = elements_.find(key);
    if (it != elements_.end()) {
      it->second->second = std::move(value);
      lru_.splice(lru_.begin(), lru_, it->second);
      return std::nullopt;
    }
    std::optional<Entry> evicted;
    if (static_cast<int64_t>(elements_.size()) >= capacity_) {
      // Reuse the back node for the new entry instead of freeing it.
      auto back = std::prev(lru_.end());
      elements_.erase(back->first);
      evicted.emplace(std::move(*back));
      back->first = key;
      back->second = std::move(value);
      lru_.splice(lru_.begin(), lru_, back);
    } else {
      lru_.emplace_front(key, std::move(value));
    }
    elements_.emplace(key, lru_.begin());
    return evicted;
  }

  int64_t capacity() const { return capacity_; }

 private:
  int64_t capacity_;
  std::unordered_map<K, typename std::list<Entry>::iterator, Hash> elements_;
  std::list<Entry> lru_;  // front: most recently used
};

}  // namespace kiv::container

#endif  // KIV_CONTAINER_LRU_CACHE_H_
