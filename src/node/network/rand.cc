/*
 * Guards one shared generator with a mutex, because drawing a number also changes its state.
 */
#include "node/network/rand.h"

#include <chrono>

namespace kiv::node::network {

// Until Init seeds it, the generator uses the standard's fixed default seed, so its sequence
// repeats between runs.
SharedRand globalRand;

void SharedRand::Seed(uint64_t seed) {
  std::lock_guard g(mu_);
  gen_.seed(seed);
}

uint64_t SharedRand::Uint64() {
  std::lock_guard g(mu_);
  return gen_();
}

void Init() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  globalRand.Seed(static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
}

}  // namespace kiv::node::network
