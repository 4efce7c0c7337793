/*
 * Defines the process-wide generator and its clock seeding; Init must run before the first draw,
 * because the source starts null and Uint64 dereferences it.
 */
#include "container/sampler/sampler.h"

#include <chrono>

namespace kiv::container::sampler {

rng globalRNG;

uint32_t ClockSeed() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  // Narrowing keeps the low 32 bits, which repeat about every 4.3 seconds.
  return static_cast<uint32_t>(static_cast<uint64_t>(ns));
}

void Init() { globalRNG.source = std::make_unique<MTSource>(ClockSeed()); }

}  // namespace kiv::container::sampler
