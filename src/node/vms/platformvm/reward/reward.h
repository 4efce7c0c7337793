// Staking-reward constants.
#ifndef KIV_NODE_VMS_PLATFORMVM_REWARD_REWARD_H_
#define KIV_NODE_VMS_PLATFORMVM_REWARD_REWARD_H_

#include <gmpxx.h>

namespace kiv::node::vms::platformvm::reward {

// The denominator of consumption rates; 1,000,000 after Init.
extern mpz_class consumptionRateDenominator;

void Init();

}  // namespace kiv::node::vms::platformvm::reward

#endif  // KIV_NODE_VMS_PLATFORMVM_REWARD_REWARD_H_
