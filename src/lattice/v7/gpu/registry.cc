/*
 * Holds a global map of named ring parameters, which Init empties.
 */
#include "lattice/v7/gpu/registry.h"

namespace kiv::lattice::v7::gpu {

std::map<std::string, ring::ParametersLiteral> subRingRegistry;

void Init() { subRingRegistry.clear(); }

}  // namespace kiv::lattice::v7::gpu
