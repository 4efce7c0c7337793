// The process-wide pseudo-random generator of the networking layer, seeded
// from the clock at start-up. Not for cryptographic use.
#ifndef KIV_NODE_NETWORK_RAND_H_
#define KIV_NODE_NETWORK_RAND_H_

#include <cstdint>
#include <mutex>
#include <random>

namespace kiv::node::network {

class SharedRand {
 public:
  // Replaces whatever seed the generator had.
  void Seed(uint64_t seed);
  uint64_t Uint64();

 private:
  std::mutex mu_;
  std::mt19937_64 gen_;
};

extern SharedRand globalRand;

// Seeds globalRand with the current time in nanoseconds since the epoch.
void Init();

}  // namespace kiv::node::network

#endif  // KIV_NODE_NETWORK_RAND_H_
