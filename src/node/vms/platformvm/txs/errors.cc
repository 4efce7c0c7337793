/*
 * Builds the validation errors whose texts quote PercentDenominator; they are formatted at run
 * time, so each optional stays empty until Init has run and must not be dereferenced before.
 */
#include "node/vms/platformvm/txs/errors.h"

namespace kiv::node::vms::platformvm::txs {

std::optional<Error> errTooManyShares;
std::optional<Error> errMaxConsumptionRateTooLarge;
std::optional<Error> errMinDelegationFeeTooLarge;
std::optional<Error> errUptimeRequirementTooLarge;

void Init() {
  // Reads "at most 1000000 shares" once formatted.
  errTooManyShares = Errorf("a staker can only require at most {} shares from delegators", PercentDenominator);
  errMaxConsumptionRateTooLarge = Errorf("max consumption rate must be less than or equal to {}", PercentDenominator);
  errMinDelegationFeeTooLarge = Errorf("min delegation fee must be less than or equal to {}", PercentDenominator);
  errUptimeRequirementTooLarge = Errorf("uptime requirement must be less than or equal to {}", PercentDenominator);
}

}  // namespace kiv::node::vms::platformvm::txs
