/*
 * Formats the iteration-limit error once; the optional stays empty until Init has run.
 */
#include "threshold/pkg/math/sample/sample.h"

namespace kiv::threshold::pkg::math::sample {

std::optional<Error> ErrMaxIterations;

void Init() {
  ErrMaxIterations = Errorf("sample: failed to generate after {} iterations", maxIterations);
}

}  // namespace kiv::threshold::pkg::math::sample
