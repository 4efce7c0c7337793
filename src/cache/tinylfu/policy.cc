/*
 * Keeps a set of keys whose summed cost stays within a bound. Accesses go through Record into the
 * doorkeeper and the sketch, Estimate reads both, and Admit weighs a newcomer's estimate against
 * those of sampled held keys. Each entry in entries_ stores its key's index in the dense vector
 * keys_, which Attach and Detach keep in step. Detach must come before Evict, since it looks up
 * the entry of the last key in keys_, which may be the very key leaving.
 */
#include "cache/tinylfu/policy.h"

namespace kiv::cache::tinylfu {

namespace {

// Must not be zero: the shifts in Random would then yield zero forever.
constexpr uint64_t kSeed = 0x2545f4914f6cdd1dull;

}  // namespace

Policy::Policy(int64_t num_counters, int64_t max_cost)
    : max_cost_(max_cost),
      reset_at_(num_counters < 1 ? 1 : num_counters),
      rng_(kSeed),
      sketch_(num_counters),
      door_(num_counters) {}

void Policy::Record(std::span<const uint64_t> keys) {
  for (uint64_t key : keys) {
    // A key's first access in a window marks just the doorkeeper, so three accesses give 2 in the
    // sketch plus 1 from the door.
    if (door_.Add(key)) sketch_.Increment(key);
    if (++records_ >= reset_at_) {
      sketch_.Halve();
      door_.Clear();
      records_ = 0;
    }
  }
}

int Policy::Estimate(uint64_t key) const { return sketch_.Estimate(key) + (door_.Has(key) ? 1 : 0); }

bool Policy::Admit(uint64_t key, int64_t cost, int64_t added, std::vector<Victim>& out) {
  if (cost < 0 || cost > max_cost_ || entries_.Find(key)) return false;
  // Written so as not to overflow near the largest bounds: used_ <= max_cost_.
  const int64_t needed = cost - (max_cost_ - used_);
  if (needed > 0) {
    // Candidates leave the sample space as they are chosen, so that none is
    // chosen twice; a refusal puts them back untouched. The held keys cost
    // at least `needed`, so they cannot run out before enough is freed.
    const int incoming = Estimate(key);
    chosen_.clear();
    int64_t freed = 0;
    while (freed < needed) {
      int estimate = 0;
      const size_t pos = keys_.empty() ? 0 : Sample(&estimate);
      // The comparison is strict, so a newcomer with an equal estimate wins.
      if (keys_.empty() || incoming < estimate) {
        for (uint64_t k : chosen_) Attach(k);
        return false;
      }
      const uint64_t victim = keys_[pos];
      freed += entries_.Find(victim)->cost;
      chosen_.push_back(victim);
      Detach(pos);
    }
    for (uint64_t k : chosen_) out.push_back(Evict(k));
  }
  entries_.Put(key, Entry{cost, added, 0});
  Attach(key);
  used_ += cost;
  return true;
}

void Policy::Update(uint64_t key, int64_t cost, std::vector<Victim>& out) {
  Entry* e = entries_.Find(key);
  if (!e || cost < 0 || cost > max_cost_) return;
  // The old cost leaves used_ first, so the loop below measures room for the whole new cost. With
  // bound 10 and ten keys of cost 1, raising one to 5 starts from 9 and evicts until used_ is 5.
  used_ -= e->cost;
  e->cost = cost;
  if (cost > max_cost_ - used_) {
    Detach(e->pos);  // never its own victim
    while (cost > max_cost_ - used_ && !keys_.empty()) {
      int estimate = 0;
      const size_t pos = Sample(&estimate);
      const uint64_t victim = keys_[pos];
      Detach(pos);
      out.push_back(Evict(victim));
    }
    Attach(key);
  }
  used_ += cost;
}

void Policy::Remove(uint64_t key) {
  const Entry* e = entries_.Find(key);
  if (!e) return;
  Detach(e->pos);
  Evict(key);
}

void Policy::Clear() {
  entries_ = FlatMap<Entry>{};
  keys_.clear();
  used_ = 0;
  records_ = 0;
  sketch_.Clear();
  door_.Clear();
}

size_t Policy::Sample(int* estimate) {
  size_t best = 0;
  int best_estimate = 0;
  for (int i = 0; i < kSamples; ++i) {
    // keys_ must not be empty here, or the modulo divides by zero. Draws may repeat a position.
    const size_t pos = static_cast<size_t>(Random() % keys_.size());
    const int e = Estimate(keys_[pos]);
    if (i == 0 || e < best_estimate) {
      best = pos;
      best_estimate = e;
    }
  }
  *estimate = best_estimate;
  return best;
}

void Policy::Detach(size_t pos) {
  const uint64_t last = keys_.back();
  // If pos is already the last index, this assigns the key to itself and the pop removes it.
  keys_[pos] = last;
  entries_.Find(last)->pos = pos;
  keys_.pop_back();
}

void Policy::Attach(uint64_t key) {
  entries_.Find(key)->pos = keys_.size();
  keys_.push_back(key);
}

Victim Policy::Evict(uint64_t key) {
  const Entry e = *entries_.Take(key);
  used_ -= e.cost;
  return Victim{key, e.cost, e.added};
}

uint64_t Policy::Random() {
  // xorshift64*: fixed seed, so a run is reproducible.
  rng_ ^= rng_ >> 12;
  rng_ ^= rng_ << 25;
  rng_ ^= rng_ >> 27;
  return rng_ * 0x2545f4914f6cdd1dull;
}

}  // namespace kiv::cache::tinylfu
