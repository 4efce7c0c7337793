// Skewed key traces for cache tests and benchmarks: keys 0 to n - 1 drawn
// with probability proportional to 1 / (key + 1)^s, so key 0 is the most
// popular. A seed gives the same trace on every run and machine.
#ifndef KIV_ZIPF_ZIPF_H_
#define KIV_ZIPF_ZIPF_H_

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace kiv::zipf {

inline std::vector<uint64_t> Keys(uint64_t n, double s, size_t count, uint64_t seed) {
  std::vector<double> cdf(n);
  double total = 0;
  for (uint64_t k = 0; k < n; ++k) {
    total += 1.0 / std::pow(static_cast<double>(k + 1), s);
    cdf[k] = total;
  }
  std::mt19937_64 rng(seed);
  std::vector<uint64_t> keys(count);
  for (auto& key : keys) {
    // 53 random bits as a double in [0, total), independent of the library's
    // distributions.
    const double u = static_cast<double>(rng() >> 11) * 0x1p-53 * total;
    const auto it = std::upper_bound(cdf.begin(), cdf.end(), u);
    key = static_cast<uint64_t>(std::min<ptrdiff_t>(it - cdf.begin(), static_cast<ptrdiff_t>(n - 1)));
  }
  return keys;
}

}  // namespace kiv::zipf

#endif  // KIV_ZIPF_ZIPF_H_
