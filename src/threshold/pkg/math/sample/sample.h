// Rejection sampling helpers of the threshold protocols.
#ifndef KIV_THRESHOLD_PKG_MATH_SAMPLE_SAMPLE_H_
#define KIV_THRESHOLD_PKG_MATH_SAMPLE_SAMPLE_H_

#include <optional>

#include "errors/error.h"

namespace kiv::threshold::pkg::math::sample {

// Rejection sampling gives up after this many draws.
inline constexpr int maxIterations = 255;

// "sample: failed to generate after 255 iterations"; set by Init.
extern std::optional<Error> ErrMaxIterations;

void Init();

}  // namespace kiv::threshold::pkg::math::sample

#endif  // KIV_THRESHOLD_PKG_MATH_SAMPLE_SAMPLE_H_
