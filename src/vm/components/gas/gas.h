// The dimension indices of the virtual-machine gas model and its start-up
// bound.
#ifndef KIV_VM_COMPONENTS_GAS_GAS_H_
#define KIV_VM_COMPONENTS_GAS_GAS_H_

#include <cstddef>

#include <gmpxx.h>

namespace kiv::vm::components::gas {

using Dimension = size_t;

inline constexpr Dimension Bandwidth = 0;
inline constexpr Dimension DBRead = 1;
inline constexpr Dimension DBWrite = 2;
inline constexpr Dimension Compute = 3;
inline constexpr size_t NumDimensions = 4;

// 2^64 - 1; filled by Init.
extern mpz_class maxUint64;

void Init();

}  // namespace kiv::vm::components::gas

#endif  // KIV_VM_COMPONENTS_GAS_GAS_H_
