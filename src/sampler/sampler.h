// The sampler package's own global random source, made as the one of
// container/sampler is.
#ifndef KIV_SAMPLER_SAMPLER_H_
#define KIV_SAMPLER_SAMPLER_H_

#include "container/sampler/sampler.h"

namespace kiv::sampler {

using kiv::container::sampler::MTSource;
using kiv::container::sampler::Source;

extern kiv::container::sampler::rng globalRNG;

void Init();

}  // namespace kiv::sampler

#endif  // KIV_SAMPLER_SAMPLER_H_
