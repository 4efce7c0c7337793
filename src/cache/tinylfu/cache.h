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
//
// How it works: values live in 256 shards, each behind its own spinning
// lock, so Get is one short shard lock. Admission and eviction are decided by
// a Policy that one background task owns (started by New, stopped by Close);
// Set and Del hand it operations through one queue, in order, and Get hands
// it access records in batches of buffer_items. The task wakes for a batch of
// operations, after a millisecond, or at once for Wait, Clear and Close.
// Admission is therefore asynchronous: a Set that returned true becomes
// visible to Get once the task has applied it. The task admits a value only
// after making room, so the cost of what the shards hold never exceeds
// max_cost; values accepted but not yet applied are bounded separately (at
// most kMaxPendingSets of them, costing at most max_cost together), so that
// everything the cache owns stays within twice max_cost.
//
// The exit hook runs on the background task for evictions, refusals,
// replacements, Clear and Close, and on the caller's thread for Del. It must
// not throw and must not call Wait, Clear or Close.
#ifndef KIV_CACHE_TINYLFU_CACHE_H_
#define KIV_CACHE_TINYLFU_CACHE_H_

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "cache/tinylfu/access_buffer.h"
#include "cache/tinylfu/flat_map.h"
#include "cache/tinylfu/hash.h"
#include "cache/tinylfu/metrics.h"
#include "cache/tinylfu/policy.h"
#include "cache/tinylfu/spin_lock.h"
#include "cache/tinylfu/stripe.h"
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

  // Sets waiting to be applied beyond which Set refuses at once.
  static constexpr int64_t kMaxPendingSets = 8192;

  // Fails when num_counters or max_cost is not positive.
  static Result<std::unique_ptr<Cache>> New(const Config& config, ExitHook on_exit = nullptr) {
    if (config.num_counters <= 0) return Fail(Errorf("NumCounters can't be zero"));
    if (config.max_cost <= 0) return Fail(Errorf("MaxCost can't be zero"));
    std::unique_ptr<Cache> c(new Cache(config, std::move(on_exit)));
    try {
      c->thread_ = std::thread([p = c.get()] { p->Run(); });
    } catch (const std::system_error& e) {
      c->finished_ = true;  // nothing to stop
      return Fail(Errorf("failed to start the cache task: {}", e.what()));
    }
    return c;
  }

  ~Cache() { Close(); }
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;

  // A copy of the value held under key, if any. The copy is taken under the
  // shard lock, while the cache still owns the value.
  std::optional<V> Get(uint64_t key) {
    if (closed_.load(std::memory_order_acquire)) return std::nullopt;
    std::optional<V> out;
    {
      Shard& s = ShardOf(key);
      std::lock_guard lock(s.mu);
      if (const V* v = s.items.Find(key)) out = *v;
    }
    if (out) {
      metrics_.RecordHit();
    } else {
      metrics_.RecordMiss();
    }
    std::vector<uint64_t> batch;
    if (access_.Push(key, batch)) HandOn(std::move(batch));
    return out;
  }

  // Offers value under key at the given cost. False when refused at once: a
  // negative cost or one above max_cost, too many sets waiting, or a closed
  // cache.
  bool Set(uint64_t key, V value, int64_t cost) {
    if (cost < 0 || cost > config_.max_cost) {
      metrics_.RecordRejected();
      return false;
    }
    // A full queue refuses without taking its lock: when the task falls
    // behind, the callers do not fight over the lock as well.
    if (QueueFull(cost)) {
      metrics_.RecordDropped();
      return false;
    }
    bool wake = false;
    {
      std::lock_guard q(queue_mu_);
      if (closing_) {
        metrics_.RecordRejected();
        return false;
      }
      if (QueueFull(cost)) {
        metrics_.RecordDropped();
        return false;
      }
      ops_.push_back(Op{Kind::kSet, key, cost, std::move(value), {}});
      pending_sets_.fetch_add(1, std::memory_order_relaxed);
      pending_cost_.fetch_add(cost, std::memory_order_relaxed);
      wake = Queued();
    }
    if (wake) Wake();
    return true;
  }

  // Removes key at once; a Set of it still queued is undone when applied.
  void Del(uint64_t key) {
    std::optional<V> gone = Take(key);
    bool wake = false;
    {
      std::lock_guard q(queue_mu_);
      if (!closing_) {
        ops_.push_back(Op{Kind::kDel, key, 0, std::nullopt, {}});
        wake = Queued();
      }
    }
    if (wake) Wake();
    if (gone) Exit(*gone);
  }

  // Applies every operation and access record handed in before the call.
  void Wait() {
    auto partial = access_.Drain();
    uint64_t target;
    {
      std::lock_guard q(queue_mu_);
      for (auto& keys : partial) {
        ops_.push_back(Op{Kind::kAccess, 0, 0, std::nullopt, std::move(keys)});
        ++pending_access_;
        Queued();
      }
      target = pushed_;
      Urge();
    }
    WakeAndWait(target);
  }

  // Releases everything through the exit hook, sets queued before the call
  // included; the cache then holds nothing and forgets all frequencies.
  void Clear() {
    uint64_t target;
    {
      std::lock_guard q(queue_mu_);
      if (!closing_) {
        ops_.push_back(Op{Kind::kClear, 0, 0, std::nullopt, {}});
        Queued();
      }
      target = pushed_;
      Urge();
    }
    WakeAndWait(target);
  }

  // Applies what is queued, releases everything, stops the background task,
  // then refuses everything. Later calls wait for the first to finish.
  void Close() {
    bool first = false;
    {
      std::lock_guard q(queue_mu_);
      if (!closing_) {
        first = true;
        closing_ = true;
        closed_.store(true, std::memory_order_release);
        Urge();
      }
    }
    if (!first) {
      std::unique_lock lock(mu_);
      done_.wait(lock, [&] { return finished_; });
      return;
    }
    Wake();
    if (thread_.joinable()) thread_.join();
  }

  int64_t MaxCost() const { return config_.max_cost; }

  // Statistics; null when the cache keeps none.
  const Metrics* GetMetrics() const { return config_.metrics ? &metrics_ : nullptr; }

 private:
  static constexpr size_t kShards = 256;
  // Access batches waiting beyond which new ones are dropped.
  static constexpr size_t kMaxPendingAccess = 256;
  // Access batches for which an idle task is woken.
  static constexpr size_t kAccessWake = 8;

  // The task wakes for this many queued operations, or after kLinger, or at
  // once for Wait, Clear and Close.
  static constexpr size_t kWakeBatch = 128;
  static constexpr std::chrono::milliseconds kLinger{1};
  static constexpr int64_t kRoomStep = 64;

  enum class Kind { kSet, kDel, kAccess, kClear };
  enum class TaskState { kBusy, kIdle, kLingering };
  struct Op {
    Kind kind;
    uint64_t key;
    int64_t cost;
    std::optional<V> value;      // kSet
    std::vector<uint64_t> keys;  // kAccess
  };
  struct alignas(kLine) Shard {
    SpinLock mu;
    FlatMap<V> items;
  };

  Cache(const Config& config, ExitHook on_exit)
      : config_(config),
        on_exit_(std::move(on_exit)),
        metrics_(config.metrics),
        access_(config.buffer_items < 1 ? 1 : static_cast<size_t>(config.buffer_items)),
        policy_(config.num_counters, config.max_cost) {}

  Shard& ShardOf(uint64_t key) { return shards_[Mix64(key) >> 56]; }

  void Exit(V& v) {
    if (on_exit_) on_exit_(v);
  }

  std::optional<V> Take(uint64_t key) {
    Shard& s = ShardOf(key);
    std::lock_guard lock(s.mu);
    return s.items.Take(key);
  }

  // Stores value under key; returns the value it replaces, if any.
  std::optional<V> Put(uint64_t key, V&& value) {
    Shard& s = ShardOf(key);
    std::lock_guard lock(s.mu);
    return s.items.Put(key, std::move(value));
  }

  // Lossy: a busy or full queue drops the batch rather than make Get wait.
  void HandOn(std::vector<uint64_t> keys) {
    bool wake = false;
    {
      std::unique_lock q(queue_mu_, std::try_to_lock);
      if (!q.owns_lock() || closing_ || pending_access_ >= kMaxPendingAccess) return;
      ops_.push_back(Op{Kind::kAccess, 0, 0, std::nullopt, std::move(keys)});
      ++pending_access_;
      // Access records are hints that can wait: an idle task is woken for
      // a few batches of them at once, not for each (a wake-up costs the
      // caller a system call).
      if (task_ == TaskState::kIdle && pending_access_ < kAccessWake) {
        ++pushed_;
      } else {
        wake = Queued();
      }
    }
    if (wake) Wake();
  }

  // Whether a set of this cost would exceed what may wait: exact under
  // queue_mu_, a hint without it. One set is always let through, whatever
  // its cost.
  bool QueueFull(int64_t cost) const {
    const int64_t sets = pending_sets_.load(std::memory_order_acquire);
    return sets > 0 && (sets >= kMaxPendingSets ||
                        cost > config_.max_cost - pending_cost_.load(std::memory_order_relaxed));
  }

  // Under queue_mu_, after queueing one operation: whether the task needs a
  // signal. A lingering task is left to gather a fuller batch.
  bool Queued() {
    ++pushed_;
    const bool wake =
        task_ == TaskState::kIdle || (task_ == TaskState::kLingering && ops_.size() >= kWakeBatch);
    if (wake) task_ = TaskState::kBusy;
    return wake;
  }

  // Under queue_mu_: the task is to apply everything queued at once; the
  // caller signals it.
  void Urge() {
    urgent_ = true;
    task_ = TaskState::kBusy;
  }

  // Taking mu_ orders the signal after the task's last look at the queue:
  // the task holds mu_ from that look until it waits.
  void Wake() {
    std::lock_guard lock(mu_);
    work_.notify_one();
  }

  void WakeAndWait(uint64_t target) {
    std::unique_lock lock(mu_);
    work_.notify_one();
    done_.wait(lock, [&] { return applied_ >= target || finished_; });
  }

  // The background task: applies queued operations in order until closed,
  // then releases everything. The queue has its own spinning lock, so that
  // Set and Del never sleep on it; mu_ is only for sleeping and waking.
  void Run() {
    std::vector<Op> batch;
    std::unique_lock lock(mu_);
    for (;;) {
      TaskState state;
      {
        std::lock_guard q(queue_mu_);
        if (closing_ || urgent_ || ops_.size() >= kWakeBatch) {
          state = TaskState::kBusy;
        } else {
          // Gather a batch rather than wake up for every operation.
          state = ops_.empty() ? TaskState::kIdle : TaskState::kLingering;
        }
        task_ = state;
      }
      auto woken = [&] {
        std::lock_guard q(queue_mu_);
        return task_ == TaskState::kBusy;
      };
      if (state == TaskState::kIdle) work_.wait(lock, woken);
      if (state == TaskState::kLingering) work_.wait_for(lock, kLinger, woken);

      uint64_t end;
      {
        std::lock_guard q(queue_mu_);
        task_ = TaskState::kBusy;
        if (ops_.empty() && closing_) break;
        urgent_ = false;
        batch.swap(ops_);
        end = pushed_;
      }
      lock.unlock();
      // Room for more sets is given back as they are applied, in steps, so
      // that callers keep queueing while a long batch runs.
      int64_t sets = 0, cost = 0;
      size_t accesses = 0;
      for (size_t i = 0; i < batch.size(); ++i) {
        Op& op = batch[i];
        if (op.kind == Kind::kSet) {
          ++sets;
          cost += op.cost;
        }
        if (op.kind == Kind::kAccess) ++accesses;
        Apply(op);
        if (sets == kRoomStep || i + 1 == batch.size()) {
          // Cost first: a caller that sees no set waiting sees no cost.
          pending_cost_.fetch_sub(cost, std::memory_order_relaxed);
          pending_sets_.fetch_sub(sets, std::memory_order_release);
          sets = cost = 0;
        }
      }
      batch.clear();
      {
        std::lock_guard q(queue_mu_);
        pending_access_ -= accesses;
      }
      lock.lock();
      applied_ = end;
      done_.notify_all();
    }
    lock.unlock();
    ReleaseAll();
    lock.lock();
    applied_ = UINT64_MAX;
    finished_ = true;
    done_.notify_all();
  }

  void Apply(Op& op) {
    switch (op.kind) {
      case Kind::kAccess:
        policy_.Record(op.keys);
        return;
      case Kind::kSet:
        ApplySet(op.key, std::move(*op.value), op.cost);
        return;
      case Kind::kDel: {
        policy_.Remove(op.key);
        std::optional<V> gone = Take(op.key);
        if (gone) Exit(*gone);
        return;
      }
      case Kind::kClear:
        ReleaseAll();
        return;
    }
  }

  void ApplySet(uint64_t key, V&& value, int64_t cost) {
    victims_.clear();
    std::optional<V> replaced;
    if (policy_.Has(key)) {
      // Known key: a replacement, always taken. The shards may lack the key
      // when a Del got there first; its own queued entry follows.
      policy_.Update(key, cost, victims_);
      EvictVictims();
      replaced = Put(key, std::move(value));
      metrics_.RecordUpdate();
    } else if (policy_.Admit(key, cost, config_.metrics ? metrics_.Now() : 0, victims_)) {
      EvictVictims();
      replaced = Put(key, std::move(value));  // none: the policy tracks every stored key
      metrics_.RecordAdd(cost);
    } else {
      metrics_.RecordRejected();
      Exit(value);
    }
    if (replaced) Exit(*replaced);
  }

  void EvictVictims() {
    for (const Victim& v : victims_) {
      // Absent when a Del took it first; that Del released it.
      std::optional<V> gone = Take(v.key);
      if (!gone) continue;
      metrics_.RecordEvict(v.cost, v.added);
      Exit(*gone);
    }
  }

  void ReleaseAll() {
    policy_.Clear();
    for (Shard& s : shards_) {
      FlatMap<V> all;
      {
        std::lock_guard lock(s.mu);
        std::swap(all, s.items);
      }
      all.ForEach([this](uint64_t, V& v) { Exit(v); });
    }
  }

  const Config config_;
  const ExitHook on_exit_;
  Metrics metrics_;
  std::atomic<bool> closed_{false};
  std::array<Shard, kShards> shards_;
  AccessBuffer access_;

  // The queue, under queue_mu_.
  alignas(kLine) SpinLock queue_mu_;
  std::vector<Op> ops_;
  uint64_t pushed_ = 0;  // operations queued so far
  // Raised under queue_mu_ (and read by Set without it too), lowered by the
  // task as it applies sets.
  std::atomic<int64_t> pending_sets_{0};
  std::atomic<int64_t> pending_cost_{0};
  size_t pending_access_ = 0;
  TaskState task_ = TaskState::kBusy;
  bool urgent_ = false;  // Wait, Clear or Close is waiting
  bool closing_ = false;

  // Sleeping and waking, under mu_ (taken before queue_mu_).
  alignas(kLine) std::mutex mu_;
  std::condition_variable work_;  // the task waits for operations
  std::condition_variable done_;  // Wait, Clear and Close wait for the task
  uint64_t applied_ = 0;          // operations applied so far
  bool finished_ = false;         // the task released everything and stopped

  // The task's own.
  Policy policy_;
  std::vector<Victim> victims_;
  std::thread thread_;
};

}  // namespace kiv::cache::tinylfu

#endif  // KIV_CACHE_TINYLFU_CACHE_H_
