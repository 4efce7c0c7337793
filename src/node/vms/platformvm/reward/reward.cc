/*
 * Holds the reward rate denominator, which is zero until Init runs.
 */
#include "node/vms/platformvm/reward/reward.h"

namespace kiv::node::vms::platformvm::reward {

mpz_class consumptionRateDenominator;

void Init() { consumptionRateDenominator = 1'000'000; }

}  // namespace kiv::node::vms::platformvm::reward
