// Device-side sub-rings of the lattice library, by name.
#ifndef KIV_LATTICE_V7_GPU_REGISTRY_H_
#define KIV_LATTICE_V7_GPU_REGISTRY_H_

#include <map>
#include <string>

#include "lattice/v7/ring/params.h"

namespace kiv::lattice::v7::gpu {

// Empty after Init; no device code exists in this build.
extern std::map<std::string, ring::ParametersLiteral> subRingRegistry;

void Init();

}  // namespace kiv::lattice::v7::gpu

#endif  // KIV_LATTICE_V7_GPU_REGISTRY_H_
