/*
 * Init gives the global generator a new clock-seeded source, replacing any earlier one.
 */
#include "sampler/sampler.h"

namespace kiv::sampler {

kiv::container::sampler::rng globalRNG;

void Init() { globalRNG.source = std::make_unique<MTSource>(kiv::container::sampler::ClockSeed()); }

}  // namespace kiv::sampler
