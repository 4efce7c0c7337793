// Policy: which keys the cache holds, within a bound on their summed cost.
// A newcomer is admitted outright while there is room; otherwise victims are
// chosen by sampled LFU (the least frequent of a few random held keys) and
// the newcomer enters only if it is not less frequent than each of them.
// Frequencies come from the sketch behind the doorkeeper, fed by access
// records, and age by halving every `num_counters` records.
//
// Not thread-safe: the cache drives it from a single task.
#ifndef KIV_CACHE_TINYLFU_POLICY_H_
#define KIV_CACHE_TINYLFU_POLICY_H_

#include <cstdint>
#include <span>
#include <vector>

#include "cache/tinylfu/doorkeeper.h"
#include "cache/tinylfu/flat_map.h"
#include "cache/tinylfu/sketch.h"

namespace kiv::cache::tinylfu {

// A key the policy let go to make room.
struct Victim {
  uint64_t key;
  int64_t cost;
  int64_t added;  // as given to Admit
};

class Policy {
 public:
  static constexpr int kSamples = 5;

  Policy(int64_t num_counters, int64_t max_cost);

  // Access records, in order.
  void Record(std::span<const uint64_t> keys);
  // The key's estimated access count.
  int Estimate(uint64_t key) const;

  bool Has(uint64_t key) const { return entries_.Find(key) != nullptr; }
  // A key not held. On admission the victims that made room are appended to
  // `out` and are no longer held; on refusal nothing changes. A cost outside
  // 0 to the bound is refused.
  bool Admit(uint64_t key, int64_t cost, int64_t added, std::vector<Victim>& out);
  // A held key takes a new cost; others leave to make room, without a
  // frequency contest. A cost outside 0 to the bound changes nothing.
  void Update(uint64_t key, int64_t cost, std::vector<Victim>& out);
  void Remove(uint64_t key);
  // Forgets every key and every frequency.
  void Clear();

  int64_t Used() const { return used_; }
  size_t Len() const { return entries_.size(); }

 private:
  struct Entry {
    int64_t cost;
    int64_t added;
    size_t pos;  // in keys_, while sampled
  };

  // Position in keys_ of the least frequent of kSamples random draws.
  size_t Sample(int* estimate);
  // Takes keys_[pos] out of the sample space (swap with the last).
  void Detach(size_t pos);
  void Attach(uint64_t key);
  // Drops a detached key.
  Victim Evict(uint64_t key);
  uint64_t Random();

  const int64_t max_cost_;
  const int64_t reset_at_;
  int64_t used_ = 0;
  int64_t records_ = 0;
  uint64_t rng_;
  Sketch sketch_;
  Doorkeeper door_;
  FlatMap<Entry> entries_;
  std::vector<uint64_t> keys_;     // held keys, dense, for sampling
  std::vector<uint64_t> chosen_;   // scratch of Admit
};

}  // namespace kiv::cache::tinylfu

#endif  // KIV_CACHE_TINYLFU_POLICY_H_
