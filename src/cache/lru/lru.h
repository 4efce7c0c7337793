// Cache: a least-recently-used cache behind one mutex, safe to share between
// threads. Get reorders the recency list, so every operation takes the mutex
// exclusively.
#ifndef KIV_CACHE_LRU_LRU_H_
#define KIV_CACHE_LRU_LRU_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "container/lru_cache.h"

namespace kiv::cache::lru {

template <class K, class V, class Hash = std::hash<K>>
class Cache {
 public:
  using EvictFunc = std::function<void(const K&, const V&)>;

  explicit Cache(int64_t capacity, EvictFunc onEvict = nullptr)
      : containerCache_(std::make_unique<container::LRUCache<K, V, Hash>>(capacity)),
        capacity_(capacity),
        onEvict_(std::move(onEvict)) {}

  std::optional<V> Get(const K& key) {
    std::lock_guard lock(mu_);
    return containerCache_->Get(key);
  }

  // Inserts or replaces; an entry dropped for room goes to onEvict.
  void Put(const K& key, V value) {
    std::optional<typename container::Cache<K, V>::Entry> evicted;
    {
      std::lock_guard lock(mu_);
      evicted = containerCache_->Put(key, std::move(value));
    }
    // Outside the lock, so the callback may use the cache.
    if (evicted && onEvict_) onEvict_(evicted->first, evicted->second);
  }

  void Delete(const K& key) {
    std::lock_guard lock(mu_);
    containerCache_->Delete(key);
  }

  size_t Len() const {
    std::lock_guard lock(mu_);
    return containerCache_->Len();
  }
  size_t Size() const { return Len(); }

  // Drops every entry without calling onEvict.
  void Clear() {
    std::lock_guard lock(mu_);
    containerCache_ = std::make_unique<container::LRUCache<K, V, Hash>>(capacity_);
  }

  int64_t capacity() const { return capacity_; }

 private:
  mutable std::mutex mu_;
  std::unique_ptr<container::Cache<K, V>> containerCache_;
  int64_t capacity_;
  EvictFunc onEvict_;
};

}  // namespace kiv::cache::lru

#endif  // KIV_CACHE_LRU_LRU_H_
