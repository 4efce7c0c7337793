/*
 * Spreads access records over locked stripes picked by thread; Push hands back a stripe's records
 * once they fill a batch, and Drain collects what is left.
 */
#include "cache/tinylfu/access_buffer.h"

#include <mutex>
#include <utility>

namespace kiv::cache::tinylfu {

AccessBuffer::AccessBuffer(size_t batch) : batch_(batch < 1 ? 1 : batch) {}

bool AccessBuffer::Push(uint64_t key, std::vector<uint64_t>& full) {
  Stripe& s = stripes_[ThreadStripe() % kStripes];
  std::unique_lock lock(s.mu, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  // A handed-over batch takes its storage with it, so the next Push reserves again.
  if (s.keys.capacity() < batch_) s.keys.reserve(batch_);
  s.keys.push_back(key);
  if (s.keys.size() < batch_) return false;
  full = std::exchange(s.keys, {});
  return true;
}

std::vector<std::vector<uint64_t>> AccessBuffer::Drain() {
  std::vector<std::vector<uint64_t>> out;
  for (auto& s : stripes_) {
    std::lock_guard lock(s.mu);
    if (!s.keys.empty()) out.push_back(std::exchange(s.keys, {}));
  }
  return out;
}

}  // namespace kiv::cache::tinylfu
