// Validation error values of the transaction kinds, made at start-up.
// Nothing in this system returns them.
#ifndef KIV_NODE_VMS_PLATFORMVM_TXS_ERRORS_H_
#define KIV_NODE_VMS_PLATFORMVM_TXS_ERRORS_H_

#include <cstdint>
#include <optional>

#include "errors/error.h"

namespace kiv::node::vms::platformvm::txs {

inline constexpr uint64_t PercentDenominator = 1000000;

inline constexpr Sentinel errBadChainID{"chain ID can't be primary network ID"};
inline constexpr const Sentinel& ErrBadChainID = errBadChainID;

// Filled by Init.
extern std::optional<Error> errTooManyShares;
extern std::optional<Error> errMaxConsumptionRateTooLarge;
extern std::optional<Error> errMinDelegationFeeTooLarge;
extern std::optional<Error> errUptimeRequirementTooLarge;

void Init();

}  // namespace kiv::node::vms::platformvm::txs

#endif  // KIV_NODE_VMS_PLATFORMVM_TXS_ERRORS_H_
