// Start-up values of the gas package.
#ifndef KIV_NODE_VMS_COMPONENTS_GAS_GAS_H_
#define KIV_NODE_VMS_COMPONENTS_GAS_GAS_H_

#include <gmpxx.h>

#include "node/vms/components/gas/config.h"
#include "node/vms/components/gas/dimensions.h"

namespace kiv::node::vms::components::gas {

// 2^64 - 1 as a 256-bit-capable integer; filled by Init.
extern mpz_class maxUint64;

void Init();

}  // namespace kiv::node::vms::components::gas

#endif  // KIV_NODE_VMS_COMPONENTS_GAS_GAS_H_
