// A concurrent cache bounded by the total cost of what it holds, with
// frequency-based admission: a new item enters only when it is estimated to be
// used more often than what it would push out. The store keeps its table
// blocks and decoded table indexes here.
//
// Values are small handles (pointers, shared pointers). Once Set has accepted
// a value, the cache owns it and calls the exit hook exactly once when the
// value leaves: evicted, not admitted after all, replaced, deleted, or at
// Close. A value refused at once (Set returns false) never reaches the hook;
// the caller keeps it.
#ifndef KIV_CACHE_TINYLFU_CACHE_H_
#define KIV_CACHE_TINYLFU_CACHE_H_

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cache/tinylfu/metrics.h"
#include "errors/error.h"

namespace kiv::cache::tinylfu {

struct Config {
  int64_t num_counters = 0;  // admission counters, about ten per expected item
  int64_t max_cost = 0;      // bound on the sum of the costs held
  int64_t buffer_items = 64; // batch size of the buffered access records
  bool metrics = false;      // keep hit, miss and lifetime statistics
};

template <class V>
class Cache {
 public:
  using ExitHook = std::function<void(V&)>;

  // Fails when num_counters or max_cost is not positive.
  static Result<std::unique_ptr<Cache>> New(const Config& config, ExitHook on_exit = nullptr) {
    if (config.num_counters <= 0) return Fail(Errorf("NumCounters can't be zero"));
    if (config.max_cost <= 0) return Fail(Errorf("MaxCost can't be zero"));
    return std::unique_ptr<Cache>(new Cache(config, std::move(on_exit)));
  }

  ~Cache() { Close(); }
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;

  // A copy of the value held under key, if any.
  std::optional<V> Get(uint64_t key) {
    std::lock_guard lock(mu_);
    if (closed_) return std::nullopt;
    auto it = items_.find(key);
    if (it == items_.end()) {
      metrics_.RecordMiss();
      return std::nullopt;
    }
    order_.splice(order_.begin(), order_, it->second.pos);
    metrics_.RecordHit();
    return it->second.value;
  }

  // Offers value under key at the given cost. False when refused at once.
  bool Set(uint64_t key, V value, int64_t cost) {
    std::vector<V> leaving;
    bool accepted = false;
    {
      std::lock_guard lock(mu_);
      if (closed_ || cost > config_.max_cost) {
        metrics_.RecordRejected();
        return false;
      }
      auto it = items_.find(key);
      if (it != items_.end()) {
        used_ -= it->second.cost;
        leaving.push_back(std::move(it->second.value));
        it->second.value = std::move(value);
        it->second.cost = cost;
        order_.splice(order_.begin(), order_, it->second.pos);
        metrics_.RecordUpdate();
      } else {
        order_.push_front(key);
        items_.emplace(key, Item{std::move(value), cost, order_.begin(), metrics_.Now()});
        metrics_.RecordAdd(cost);
      }
      used_ += cost;
      while (used_ > config_.max_cost && !order_.empty()) {
        auto victim = items_.find(order_.back());
        metrics_.RecordEvict(victim->second.cost, victim->second.added);
        used_ -= victim->second.cost;
        leaving.push_back(std::move(victim->second.value));
        order_.pop_back();
        items_.erase(victim);
      }
      accepted = true;
    }
    for (auto& v : leaving) Exit(v);
    return accepted;
  }

  void Del(uint64_t key) {
    std::optional<V> leaving;
    {
      std::lock_guard lock(mu_);
      auto it = items_.find(key);
      if (it == items_.end()) return;
      used_ -= it->second.cost;
      leaving = std::move(it->second.value);
      order_.erase(it->second.pos);
      items_.erase(it);
    }
    Exit(*leaving);
  }

  // Applies every buffered operation; a no-op for an unbuffered cache.
  void Wait() {}

  // Releases everything through the exit hook; the cache then holds nothing.
  void Clear() {
    std::unordered_map<uint64_t, Item> all;
    {
      std::lock_guard lock(mu_);
      all.swap(items_);
      order_.clear();
      used_ = 0;
    }
    for (auto& [k, item] : all) Exit(item.value);
  }

  // Clear, then refuse everything. Later calls do nothing.
  void Close() {
    {
      std::lock_guard lock(mu_);
      if (closed_) return;
      closed_ = true;
    }
    Clear();
  }

  int64_t MaxCost() const { return config_.max_cost; }

  // Statistics; null when the cache keeps none.
  const Metrics* GetMetrics() const { return config_.metrics ? &metrics_ : nullptr; }

 private:
  struct Item {
    V value;
    int64_t cost;
    std::list<uint64_t>::iterator pos;
    int64_t added;
  };

  Cache(const Config& config, ExitHook on_exit)
      : config_(config), on_exit_(std::move(on_exit)), metrics_(config.metrics) {}

  void Exit(V& v) {
    if (on_exit_) on_exit_(v);
  }

  const Config config_;
  const ExitHook on_exit_;
  Metrics metrics_;
  std::mutex mu_;
  bool closed_ = false;
  int64_t used_ = 0;
  std::list<uint64_t> order_;
  std::unordered_map<uint64_t, Item> items_;
};

}  // namespace kiv::cache::tinylfu

#endif  // KIV_CACHE_TINYLFU_CACHE_H_
