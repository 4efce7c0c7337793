// Read-only bloom filters, and the full filter that answers "possibly
// present" for every hash.
#ifndef KIV_NODE_UTILS_BLOOM_FILTER_H_
#define KIV_NODE_UTILS_BLOOM_FILTER_H_

#include <cstdint>
#include <vector>

namespace kiv::node::utils::bloom {

struct ReadFilter {
  std::vector<uint64_t> hashSeeds;
  std::vector<uint8_t> entries;

  // False only when some seed's bit is clear: false means surely absent.
  bool Contains(uint64_t hash) const;
};

// Filled by Init: one seed (0) and one entry byte, 0xFF in FullFilter.
extern ReadFilter FullFilter;
extern ReadFilter EmptyFilter;

void Init();

}  // namespace kiv::node::utils::bloom

#endif  // KIV_NODE_UTILS_BLOOM_FILTER_H_
