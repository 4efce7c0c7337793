// Doorkeeper: a bloom filter in front of the sketch. A key's first access
// since the last reset only marks it here, so one-time keys never reach the
// sketch's counters.
#ifndef KIV_CACHE_TINYLFU_DOORKEEPER_H_
#define KIV_CACHE_TINYLFU_DOORKEEPER_H_

#include <cstdint>
#include <vector>

namespace kiv::cache::tinylfu {

class Doorkeeper {
 public:
  // Sized for about 1% false positives with `expected` keys.
  explicit Doorkeeper(int64_t expected);

  // Marks key; true when it was (probably) marked already.
  bool Add(uint64_t key);
  bool Has(uint64_t key) const;
  void Clear();

 private:
  static constexpr int kProbes = 7;

  uint64_t mask_;               // bit count - 1
  std::vector<uint64_t> bits_;
};

}  // namespace kiv::cache::tinylfu

#endif  // KIV_CACHE_TINYLFU_DOORKEEPER_H_
